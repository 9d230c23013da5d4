// Version-1 builders and parsers of the firmware update: start, one chunk,
// finalize.
#include "message_steps.hpp"

using ov_msg::Code;

namespace {

// Selector byte and u32 image size.
constexpr size_t start_fields_size = 5;
// u16 chunk index and the u16 count of the chunk's byte array.
constexpr size_t chunk_fields_size = 4;

// Checks the reply against the request code, then reads one u16. The value is stored only when the
// read succeeds and out is non-null, so a caller may pass nullptr just to validate the reply. On
// failure out keeps its old contents. The auto* parameter lets the same u16 widen into the
// uint64_t and uint32_t destinations of the two callers.
ov_protocol_status_t parse_optional_u16(ov_packet_t *packet, Code request, auto *out) {
    const ov_protocol_status_t kind = ov_msg::expect_response(packet, request);
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    uint16_t value = 0;
    const ov_protocol_status_t read = read_uint16_t(packet, &value);
    if (read == OV_PROTOCOL_STATUS_SUCCESS && out != nullptr) {
        *out = value;
    }
    return read;
}

}  // namespace

extern "C" {

ov_protocol_status_t ov_prot_v1_pack_firmware_update_start_request(ov_packet_t *packet,
                                                                   uint8_t selector,
                                                                   size_t image_size) {
    // The size goes on the wire as a u32, so any larger size_t is refused before the packet is
    // touched; for example 0x100000000 returns VALUE_OUT_OF_BOUNDS.
    if (image_size > 0xFFFFFFFFu) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    init_packet(packet, Code::firmware_update_start, start_fields_size);
    // The selector must be written before the size, because that is the field order the 5 reserved
    // bytes are laid out for.
    const ov_protocol_status_t written = write_uint8_t(packet, selector);
    if (written != OV_PROTOCOL_STATUS_SUCCESS) {
        return written;
    }
    return write_uint32_t(packet, static_cast<uint32_t>(image_size));
}
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_start_response(ov_packet_t *packet,
                                                                      uint64_t *chunk_size) {
    return parse_optional_u16(packet, Code::firmware_update_start, chunk_size);
}

ov_protocol_status_t ov_prot_v1_pack_firmware_update_send_chunk_request(ov_packet_t *packet,
                                                                        size_t chunk_index,
                                                                        const uint8_t *chunk,
                                                                        size_t chunk_length) {
    // Both values become u16 fields, so 0xFFFF is the largest index and length accepted. Because
    // the checks come before init_packet, a refused chunk leaves the record as it was.
    if (chunk_index > 0xFFFF || chunk_length > 0xFFFF) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    // The reserved size is the data plus the fixed fields; a 512-byte chunk, for example, reserves
    // 516 bytes.
    init_packet(packet, Code::firmware_update_send_chunk, chunk_length + chunk_fields_size);
    const ov_protocol_status_t written = write_uint16_t(packet, static_cast<uint32_t>(chunk_index));
    if (written != OV_PROTOCOL_STATUS_SUCCESS) {
        return written;
    }
    // This is reached only once the index has been written, so the data always follows the index.
    return write_bytes(packet, chunk, chunk_length);
}
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_send_chunk_response(ov_packet_t *packet,
                                                                           uint32_t *result) {
    return parse_optional_u16(packet, Code::firmware_update_send_chunk, result);
}

ov_protocol_status_t ov_prot_v1_pack_firmware_update_finalize_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::firmware_update_finalize);
}
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_finalize_response(ov_packet_t *packet,
                                                                         uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::firmware_update_finalize, status);
}

}  // extern "C"
