// Field encoders: each appends one little-endian wire field at the record's
// position, or writes nothing and says why.
#include <cstring>

#include "ov_protocol.h"
#include "wire.hpp"

extern "C" {

// Only the low 8 bits of value are sent, so 0x1FF is written as 0xFF.
ov_protocol_status_t write_uint8_t(ov_packet_t *packet, uint32_t value) {
    const auto byte = static_cast<uint8_t>(value);
    return packet_write(packet, &byte, 1);
}

// Writes little-endian, so 0x1234 goes out as the bytes 34 12.
ov_protocol_status_t write_uint16_t(ov_packet_t *packet, uint32_t value) {
    uint8_t bytes[2];
    ov_wire::store_le16(bytes, value);
    return packet_write(packet, bytes, sizeof bytes);
}

ov_protocol_status_t write_uint32_t(ov_packet_t *packet, uint32_t value) {
    uint8_t bytes[4];
    ov_wire::store_le32(bytes, value);
    return packet_write(packet, bytes, sizeof bytes);
}

// Length-prefixed field: a u16 count and then n bytes; an n above 0xFFFF cannot be expressed in
// that count.
ov_protocol_status_t write_bytes(ov_packet_t *packet, const uint8_t *bytes, size_t n) {
    if (n > 0xFFFF) {
        return OV_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT;
    }
    // Checked for the whole field so that a refusal never leaves a count
    // without its bytes behind.
    if (2 + n > ov_wire::max_payload - packet->length) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    // The earlier bound check covered the whole field, so a failure here comes from reserving
    // storage rather than from the payload limit.
    const ov_protocol_status_t count = write_uint16_t(packet, static_cast<uint32_t>(n));
    if (count != OV_PROTOCOL_STATUS_SUCCESS) {
        return count;
    }
    return packet_write(packet, bytes, n);
}

// strlen stops at the first NUL, which is not sent; an empty text writes only a zero count.
ov_protocol_status_t write_utf8_string(ov_packet_t *packet, const char *text) {
    const size_t n = std::strlen(text);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    if (!is_valid_utf8(bytes, n)) {
        return OV_PROTOCOL_STATUS_INVALID_UTF8_STRING;
    }
    return write_bytes(packet, bytes, n);
}

// Masked rather than rejected, so interface 0x10003 is sent as 3.
ov_protocol_status_t write_interface_id(ov_packet_t *packet, uint64_t interface_id) {
    return write_uint16_t(packet, static_cast<uint32_t>(interface_id & 0xFFFF));
}

// Unlike the interface id, an out-of-range link mode is refused, not truncated.
ov_protocol_status_t write_eth_link_mode(ov_packet_t *packet, uint32_t link_mode) {
    if (link_mode > 0xFFFF) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    return write_uint16_t(packet, link_mode);
}

ov_protocol_status_t write_tc10_command(ov_packet_t *packet, uint32_t command) {
    if (command > 0xFF) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    return write_uint8_t(packet, command);
}

}  // extern "C"
