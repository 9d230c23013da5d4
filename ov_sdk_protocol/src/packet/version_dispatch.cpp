// Version dispatch: the public entry points refuse protocol versions in which
// a message does not exist, before touching the record, and otherwise hand
// over to the builder or parser of the version that introduced the message.
#include "ov_protocol.h"

namespace {

// Both gates run before Handler, so a refused call never reaches the builder or parser and leaves
// the packet and the caller's outputs as they were. The lower bound is tested first: version 0
// gets NOT_IMPLEMENTED for every message, while OV_CURRENT_PROTOCOL_VERSION + 1 gets
// UNFAMILIAR_PROTOCOL_VERSION. Handler is a function chosen at compile time, and Args are deduced
// from the call, then passed on by value in the same order.
template <auto Handler, uint32_t Introduced, class... Args>
ov_protocol_status_t since(uint32_t version, Args... args) {
    // A version older than the one that introduced the message means the message does not exist in
    // it, which is a different case from a version this library has never heard of.
    if (version < Introduced) {
        return OV_PROTOCOL_STATUS_NOT_IMPLEMENTED;
    }
    if (version > OV_CURRENT_PROTOCOL_VERSION) {
        return OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION;
    }
    return Handler(args...);
}

// Used for every message that has existed since the first protocol version; only version 0 fails
// the lower bound.
template <auto Handler, class... Args>
ov_protocol_status_t since_v1(uint32_t version, Args... args) {
    return since<Handler, 1>(version, args...);
}

// Used for the messages protocol version 2 adds; a device that speaks version 1 gets
// NOT_IMPLEMENTED for them.
template <auto Handler, class... Args>
ov_protocol_status_t since_v2(uint32_t version, Args... args) {
    return since<Handler, 2>(version, args...);
}

}  // namespace

extern "C" {

// The version is the first argument of every public entry point; the rest of the arguments are
// forwarded unchanged to the version-1 builder.
ov_protocol_status_t pack_device_get_name_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_device_get_name_request>(version, packet);
}

// The gate runs before parsing, so for a refused version destination is left unwritten.
ov_protocol_status_t unpack_device_get_name_response(uint32_t version, ov_packet_t *packet,
                                                     char *destination, size_t size) {
    return since_v1<ov_prot_v1_unpack_device_get_name_response>(version, packet, destination, size);
}

ov_protocol_status_t pack_device_identify_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_device_identify_request>(version, packet);
}

// On a refused version *status is not written, so callers should test the returned code before
// reading it.
ov_protocol_status_t unpack_device_identify_response(uint32_t version, ov_packet_t *packet,
                                                     uint32_t *status) {
    return since_v1<ov_prot_v1_unpack_device_identify_response>(version, packet, status);
}

ov_protocol_status_t pack_get_firmware_ean_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_firmware_ean_request>(version, packet);
}

// The untyped ean8 pointer passes through the template as void*, just as it arrived.
ov_protocol_status_t unpack_get_firmware_ean_response(uint32_t version, ov_packet_t *packet,
                                                      void *ean8) {
    return since_v1<ov_prot_v1_unpack_get_firmware_ean_response>(version, packet, ean8);
}

ov_protocol_status_t pack_get_feature_ean_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_feature_ean_request>(version, packet);
}

ov_protocol_status_t unpack_get_feature_ean_response(uint32_t version, ov_packet_t *packet,
                                                     void *ean8) {
    return since_v1<ov_prot_v1_unpack_get_feature_ean_response>(version, packet, ean8);
}

// The device EAN, firmware EAN and feature EAN requests differ only in the handler they name; all
// three are gated from version 1.
ov_protocol_status_t pack_get_ean_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_ean_request>(version, packet);
}

ov_protocol_status_t unpack_get_ean_response(uint32_t version, ov_packet_t *packet, void *ean8) {
    return since_v1<ov_prot_v1_unpack_get_ean_response>(version, packet, ean8);
}

ov_protocol_status_t pack_get_serial_number_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_serial_number_request>(version, packet);
}

// serial8 is forwarded as untyped storage, like the EAN destinations.
ov_protocol_status_t unpack_get_serial_number_response(uint32_t version, ov_packet_t *packet,
                                                       void *serial8) {
    return since_v1<ov_prot_v1_unpack_get_serial_number_response>(version, packet, serial8);
}

ov_protocol_status_t pack_get_firmware_version_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_firmware_version_request>(version, packet);
}

// destination and size are passed on as a pair, so the parser still receives the caller's
// capacity.
ov_protocol_status_t unpack_get_firmware_version_response(uint32_t version, ov_packet_t *packet,
                                                          char *destination, size_t size) {
    return since_v1<ov_prot_v1_unpack_get_firmware_version_response>(version, packet, destination,
                                                                     size);
}

ov_protocol_status_t pack_get_manufacturing_date_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_manufacturing_date_request>(version, packet);
}

// seconds8 is forwarded untouched; nothing in the gate reads it.
ov_protocol_status_t unpack_get_manufacturing_date_response(uint32_t version, ov_packet_t *packet,
                                                            void *seconds8) {
    return since_v1<ov_prot_v1_unpack_get_manufacturing_date_response>(version, packet, seconds8);
}

ov_protocol_status_t pack_get_bootloader_version_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_bootloader_version_request>(version, packet);
}

// Same string-reply routing as the firmware version text.
ov_protocol_status_t unpack_get_bootloader_version_response(uint32_t version, ov_packet_t *packet,
                                                            char *destination, size_t size) {
    return since_v1<ov_prot_v1_unpack_get_bootloader_version_response>(version, packet, destination,
                                                                       size);
}

ov_protocol_status_t pack_get_pcb_revision_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_pcb_revision_request>(version, packet);
}

// Same string-reply routing as the firmware version text.
ov_protocol_status_t unpack_get_pcb_revision_response(uint32_t version, ov_packet_t *packet,
                                                      char *destination, size_t size) {
    return since_v1<ov_prot_v1_unpack_get_pcb_revision_response>(version, packet, destination,
                                                                 size);
}

ov_protocol_status_t pack_get_num_interfaces_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_get_num_interfaces_request>(version, packet);
}

// count is not written when the gate refuses the version.
ov_protocol_status_t unpack_get_num_interfaces_response(uint32_t version, ov_packet_t *packet,
                                                        uint16_t *count) {
    return since_v1<ov_prot_v1_unpack_get_num_interfaces_response>(version, packet, count);
}

// interface_id stays a uint64_t through the template; how it fits the wire field is up to the
// version-1 builder.
ov_protocol_status_t pack_interface_get_nickname_request(uint32_t version, ov_packet_t *packet,
                                                         uint64_t interface_id) {
    return since_v1<ov_prot_v1_pack_interface_get_nickname_request>(version, packet, interface_id);
}

ov_protocol_status_t unpack_interface_get_nickname_response(uint32_t version, ov_packet_t *packet,
                                                            char *destination, size_t size) {
    return since_v1<ov_prot_v1_unpack_interface_get_nickname_response>(version, packet, destination,
                                                                       size);
}

// The nickname pointer is forwarded as it is; the gate neither reads nor checks the text.
ov_protocol_status_t pack_interface_set_nickname_request(uint32_t version, ov_packet_t *packet,
                                                         uint64_t interface_id,
                                                         const char *nickname) {
    return since_v1<ov_prot_v1_pack_interface_set_nickname_request>(version, packet, interface_id,
                                                                    nickname);
}

ov_protocol_status_t unpack_interface_set_nickname_response(uint32_t version, ov_packet_t *packet,
                                                            uint32_t *status) {
    return since_v1<ov_prot_v1_unpack_interface_set_nickname_response>(version, packet, status);
}

ov_protocol_status_t pack_get_interface_status_request(uint32_t version, ov_packet_t *packet,
                                                       uint64_t interface_id) {
    return since_v1<ov_prot_v1_pack_get_interface_status_request>(version, packet, interface_id);
}

// On a refused version the status record is left exactly as the caller passed it, with not even
// its leading fields filled.
ov_protocol_status_t unpack_get_interface_status_response(uint32_t version, ov_packet_t *packet,
                                                          ov_eth_interface_status_t *status) {
    return since_v1<ov_prot_v1_unpack_get_interface_status_response>(version, packet, status);
}

ov_protocol_status_t pack_interface_identify_request(uint32_t version, ov_packet_t *packet,
                                                     uint64_t interface_id) {
    return since_v1<ov_prot_v1_pack_interface_identify_request>(version, packet, interface_id);
}

ov_protocol_status_t unpack_interface_identify_response(uint32_t version, ov_packet_t *packet,
                                                        uint32_t *status) {
    return since_v1<ov_prot_v1_unpack_interface_identify_response>(version, packet, status);
}

// Forwards the interface id to the version-1 builder once the version passes the gate.
ov_protocol_status_t pack_interface_get_supported_eth_configs_request(uint32_t version,
                                                                      ov_packet_t *packet,
                                                                      uint64_t interface_id) {
    return since_v1<ov_prot_v1_pack_interface_get_supported_eth_configs_request>(version, packet,
                                                                                 interface_id);
}

ov_protocol_status_t unpack_interface_get_supported_eth_configs_response(uint32_t version,
                                                                         ov_packet_t *packet,
                                                                         uint32_t *status,
                                                                         uint32_t *link_mode) {
    // Both output pointers are forwarded; neither is written when the gate refuses.
    return since_v1<ov_prot_v1_unpack_interface_get_supported_eth_configs_response>(
        version, packet, status, link_mode);
}

// With the gate in front, this entry point can also answer NOT_IMPLEMENTED or
// UNFAMILIAR_PROTOCOL_VERSION, beyond what the version-1 builder itself returns.
ov_protocol_status_t pack_interface_set_eth_config_request(uint32_t version, ov_packet_t *packet,
                                                           uint64_t interface_id,
                                                           uint32_t link_mode) {
    return since_v1<ov_prot_v1_pack_interface_set_eth_config_request>(version, packet, interface_id,
                                                                      link_mode);
}

ov_protocol_status_t unpack_interface_set_eth_config_response(uint32_t version, ov_packet_t *packet,
                                                              uint32_t *status) {
    return since_v1<ov_prot_v1_unpack_interface_set_eth_config_response>(version, packet, status);
}

ov_protocol_status_t pack_interface_get_eth_config_request(uint32_t version, ov_packet_t *packet,
                                                           uint64_t interface_id) {
    return since_v1<ov_prot_v1_pack_interface_get_eth_config_request>(version, packet,
                                                                      interface_id);
}

ov_protocol_status_t unpack_interface_get_eth_config_response(uint32_t version, ov_packet_t *packet,
                                                              uint32_t *status,
                                                              uint32_t *link_mode) {
    return since_v1<ov_prot_v1_unpack_interface_get_eth_config_response>(version, packet, status,
                                                                         link_mode);
}

// The version gate is checked before the image-size bound in the builder, so an unknown version is
// reported even when the image is also too large.
ov_protocol_status_t pack_firmware_update_start_request(uint32_t version, ov_packet_t *packet,
                                                        uint8_t selector, size_t image_size) {
    return since_v1<ov_prot_v1_pack_firmware_update_start_request>(version, packet, selector,
                                                                   image_size);
}

// chunk_size is a uint64_t destination, while the parser reads a u16 and widens it on store.
ov_protocol_status_t unpack_firmware_update_start_response(uint32_t version, ov_packet_t *packet,
                                                           uint64_t *chunk_size) {
    return since_v1<ov_prot_v1_unpack_firmware_update_start_response>(version, packet, chunk_size);
}

ov_protocol_status_t pack_firmware_update_send_chunk_request(uint32_t version, ov_packet_t *packet,
                                                             size_t chunk_index,
                                                             const uint8_t *chunk,
                                                             size_t chunk_length) {
    // The index and length bounds are checked only after the version passes, inside the version-1
    // builder.
    return since_v1<ov_prot_v1_pack_firmware_update_send_chunk_request>(
        version, packet, chunk_index, chunk, chunk_length);
}

ov_protocol_status_t unpack_firmware_update_send_chunk_response(uint32_t version,
                                                                ov_packet_t *packet,
                                                                uint32_t *result) {
    // result can be nullptr here, because the parser skips the store when it is.
    return since_v1<ov_prot_v1_unpack_firmware_update_send_chunk_response>(version, packet, result);
}

ov_protocol_status_t pack_firmware_update_finalize_request(uint32_t version, ov_packet_t *packet) {
    return since_v1<ov_prot_v1_pack_firmware_update_finalize_request>(version, packet);
}

// Same status-only reply as the other finalize-style answers.
ov_protocol_status_t unpack_firmware_update_finalize_response(uint32_t version, ov_packet_t *packet,
                                                              uint32_t *status) {
    return since_v1<ov_prot_v1_unpack_firmware_update_finalize_response>(version, packet, status);
}

// From here on every message is gated at version 2, so version 1 returns NOT_IMPLEMENTED and the
// packet is not touched.
ov_protocol_status_t pack_device_get_nickname_request(uint32_t version, ov_packet_t *packet) {
    return since_v2<ov_prot_v2_pack_device_get_nickname_request>(version, packet);
}

ov_protocol_status_t unpack_device_get_nickname_response(uint32_t version, ov_packet_t *packet,
                                                         char *destination, size_t size) {
    return since_v2<ov_prot_v2_unpack_device_get_nickname_response>(version, packet, destination,
                                                                    size);
}

// The nickname is handed to a builder that reserves no fixed room and appends the text directly.
ov_protocol_status_t pack_device_set_nickname_request(uint32_t version, ov_packet_t *packet,
                                                      const char *nickname) {
    return since_v2<ov_prot_v2_pack_device_set_nickname_request>(version, packet, nickname);
}

ov_protocol_status_t unpack_device_set_nickname_response(uint32_t version, ov_packet_t *packet,
                                                         uint32_t *status) {
    return since_v2<ov_prot_v2_unpack_device_set_nickname_response>(version, packet, status);
}

// interface_id and command are forwarded in that order, which is the order the builder writes
// them.
ov_protocol_status_t pack_interface_send_tc10_command_request(uint32_t version, ov_packet_t *packet,
                                                              uint64_t interface_id,
                                                              uint32_t command) {
    return since_v2<ov_prot_v2_pack_interface_send_tc10_command_request>(version, packet,
                                                                         interface_id, command);
}

ov_protocol_status_t unpack_interface_send_tc10_command_response(uint32_t version,
                                                                 ov_packet_t *packet,
                                                                 uint32_t *status) {
    // Forwards the status pointer to the version-2 parser, which is reached only once the version
    // passes the gate.
    return since_v2<ov_prot_v2_unpack_interface_send_tc10_command_response>(version, packet,
                                                                            status);
}

ov_protocol_status_t pack_interface_get_tc10_state_request(uint32_t version, ov_packet_t *packet,
                                                           uint64_t interface_id) {
    return since_v2<ov_prot_v2_pack_interface_get_tc10_state_request>(version, packet,
                                                                      interface_id);
}

// Reaching the state read needs both a supported version and a successfully parsed status.
ov_protocol_status_t unpack_interface_get_tc10_state_response(uint32_t version, ov_packet_t *packet,
                                                              uint32_t *status, uint32_t *state) {
    return since_v2<ov_prot_v2_unpack_interface_get_tc10_state_response>(version, packet, status,
                                                                         state);
}
}  // extern "C"
