// Version-1 builders and parsers of the device messages: identity, texts,
// identify and the get-version exchange that every version shares.
#include "message_steps.hpp"

using ov_msg::Code;

extern "C" {

// Builds a request that carries only its command code, reserving a payload of 0 bytes; each
// argument-less builder in these files funnels through here, and it returns SUCCESS
// unconditionally because nothing is written after init_packet.
ov_protocol_status_t pack_plain_command(ov_packet_t *packet, uint16_t command) {
    init_packet(packet, command, 0);
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// Takes no version argument, since this exchange is how the protocol version is learned in the
// first place.
ov_protocol_status_t pack_get_version_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_version);
}

// Unlike the other parsers here, this one checks the code itself: a reply must carry the
// get_version request code plus one. Any other command, including an error reply, yields
// PROTOCOL_ERROR before the payload is read.
ov_protocol_status_t unpack_get_version_response(ov_packet_t *packet, uint16_t *version) {
    // Asked before the version is known, so an error response is simply
    // not a version answer.
    if (packet->command != Code::get_version + 1) {
        return OV_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    // The reader's status is returned unchanged, so a payload too short for a u16 surfaces as that
    // reader's own error rather than as a protocol error.
    return read_uint16_t(packet, version);
}

// The device name is requested with no arguments; the name comes back as a string in the reply.
ov_protocol_status_t ov_prot_v1_pack_device_get_name_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::device_get_name);
}
// size is the capacity of destination. The request code, not a response code, is what gets passed,
// as in every parser in this file; the shared helper works from it.
ov_protocol_status_t ov_prot_v1_unpack_device_get_name_response(ov_packet_t *packet,
                                                                char *destination, size_t size) {
    return ov_msg::parse_string(packet, Code::device_get_name, destination, size);
}

ov_protocol_status_t ov_prot_v1_pack_device_identify_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::device_identify);
}
// The reply is a u32 service status, so a successful parse says only that a status arrived; what
// the device reported is in *status for the caller to judge.
ov_protocol_status_t ov_prot_v1_unpack_device_identify_response(ov_packet_t *packet,
                                                                uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::device_identify, status);
}

ov_protocol_status_t ov_prot_v1_pack_get_firmware_ean_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_firmware_ean);
}
// ean8 is untyped storage handed straight to ov_msg::parse_u64. The same helper serves the feature
// EAN, device EAN, serial number and manufacturing date, and those parsers differ only in the
// request code they pass.
ov_protocol_status_t ov_prot_v1_unpack_get_firmware_ean_response(ov_packet_t *packet, void *ean8) {
    return ov_msg::parse_u64(packet, Code::get_firmware_ean, ean8);
}

ov_protocol_status_t ov_prot_v1_pack_get_feature_ean_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_feature_ean);
}
ov_protocol_status_t ov_prot_v1_unpack_get_feature_ean_response(ov_packet_t *packet, void *ean8) {
    return ov_msg::parse_u64(packet, Code::get_feature_ean, ean8);
}

ov_protocol_status_t ov_prot_v1_pack_get_ean_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_ean);
}
ov_protocol_status_t ov_prot_v1_unpack_get_ean_response(ov_packet_t *packet, void *ean8) {
    return ov_msg::parse_u64(packet, Code::get_ean, ean8);
}

ov_protocol_status_t ov_prot_v1_pack_get_serial_number_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_serial_number);
}
ov_protocol_status_t ov_prot_v1_unpack_get_serial_number_response(ov_packet_t *packet,
                                                                  void *serial8) {
    return ov_msg::parse_u64(packet, Code::get_serial_number, serial8);
}

ov_protocol_status_t ov_prot_v1_pack_get_firmware_version_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_firmware_version);
}
// Firmware, bootloader and PCB revision texts all come back through the shared string parser,
// sized by the caller's buffer.
ov_protocol_status_t ov_prot_v1_unpack_get_firmware_version_response(ov_packet_t *packet,
                                                                     char *destination,
                                                                     size_t size) {
    return ov_msg::parse_string(packet, Code::get_firmware_version, destination, size);
}

ov_protocol_status_t ov_prot_v1_pack_get_manufacturing_date_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_manufacturing_date);
}
// seconds8 is forwarded as untyped storage in the same way as the EAN destinations.
ov_protocol_status_t ov_prot_v1_unpack_get_manufacturing_date_response(ov_packet_t *packet,
                                                                       void *seconds8) {
    return ov_msg::parse_u64(packet, Code::get_manufacturing_date, seconds8);
}

ov_protocol_status_t ov_prot_v1_pack_get_bootloader_version_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_bootloader_version);
}
ov_protocol_status_t ov_prot_v1_unpack_get_bootloader_version_response(ov_packet_t *packet,
                                                                       char *destination,
                                                                       size_t size) {
    return ov_msg::parse_string(packet, Code::get_bootloader_version, destination, size);
}

ov_protocol_status_t ov_prot_v1_pack_get_pcb_revision_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_pcb_revision);
}
ov_protocol_status_t ov_prot_v1_unpack_get_pcb_revision_response(ov_packet_t *packet,
                                                                 char *destination, size_t size) {
    return ov_msg::parse_string(packet, Code::get_pcb_revision, destination, size);
}

ov_protocol_status_t ov_prot_v1_pack_get_num_interfaces_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::get_num_interfaces);
}
// Unlike the u64 and string replies, the count is read in place: first the reply is checked
// against the request code, then a single u16 is read.
ov_protocol_status_t ov_prot_v1_unpack_get_num_interfaces_response(ov_packet_t *packet,
                                                                   uint16_t *count) {
    const ov_protocol_status_t kind = ov_msg::expect_response(packet, Code::get_num_interfaces);
    // Any non-success from the reply check is passed through as it is, and count is not touched.
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    return read_uint16_t(packet, count);
}

}  // extern "C"
