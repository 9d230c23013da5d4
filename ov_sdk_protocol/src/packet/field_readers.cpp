// Field decoders: each consumes one wire field at the record's position and
// stores it only when the whole field was there (read_bytes excepted, see
// its out count).
#include "ov_protocol.h"
#include "wire.hpp"

namespace {

// Reads into a local byte first so that a failed read leaves *value untouched; on success the byte
// is zero-extended into the wider type, e.g. 0xFF becomes 255.
template <class Wide>
ov_protocol_status_t read_u8_widened(ov_packet_t *packet, Wide *value) {
    uint8_t byte = 0;
    const ov_protocol_status_t status = read_uint8_t(packet, &byte);
    if (status == OV_PROTOCOL_STATUS_SUCCESS) {
        *value = byte;
    }
    return status;
}

// Same pattern for a u16 field: byte order is handled by read_uint16_t, and *value changes only
// when both bytes were there.
ov_protocol_status_t read_u16_widened(ov_packet_t *packet, uint32_t *value) {
    uint16_t word = 0;
    const ov_protocol_status_t status = read_uint16_t(packet, &word);
    if (status == OV_PROTOCOL_STATUS_SUCCESS) {
        *value = word;
    }
    return status;
}

}  // namespace

extern "C" {

// packet_read refuses when no byte remains before length, and then the position does not move.
ov_protocol_status_t read_uint8_t(ov_packet_t *packet, uint8_t *value) {
    return packet_read(packet, value, 1);
}

// The two bytes are read as one unit and joined little-endian, so the bytes 34 12 give 0x1234; a
// payload with one byte left fails without consuming it.
ov_protocol_status_t read_uint16_t(ov_packet_t *packet, uint16_t *value) {
    uint8_t bytes[2];
    const ov_protocol_status_t status = packet_read(packet, bytes, sizeof bytes);
    if (status == OV_PROTOCOL_STATUS_SUCCESS) {
        *value = ov_wire::load_le16(bytes);
    }
    return status;
}

// Copies the 8 bytes as they stand, with no byte-order conversion in this function; the
// destination must have room for 8 bytes.
ov_protocol_status_t read_uint64_t(ov_packet_t *packet, void *destination8) {
    return packet_read(packet, destination8, 8);
}

// Field shape is a u16 count followed by that many bytes.
ov_protocol_status_t read_bytes(ov_packet_t *packet, uint8_t *destination, size_t capacity,
                                size_t *out_count) {
    if (packet == nullptr || destination == nullptr) {
        return OV_PROTOCOL_INVALID_POINTER;
    }
    uint16_t count = 0;
    const ov_protocol_status_t status = read_uint16_t(packet, &count);
    if (status != OV_PROTOCOL_STATUS_SUCCESS) {
        return status;
    }
    // Reported before the capacity check, so a caller can tell how much
    // room the field would have needed.
    if (out_count != nullptr) {
        *out_count = count;
    }
    // At this point the count has already been consumed, so the position stands at the first data
    // byte when the field is refused.
    if (count > capacity) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    // A count larger than the bytes left in the payload fails here with the read-beyond-payload
    // status.
    return packet_read(packet, destination, count);
}

// One byte of size is kept for the terminating NUL, so size 10 accepts at most 9 text bytes; size
// 0 leaves no room even for the NUL.
ov_protocol_status_t read_utf8_string(ov_packet_t *packet, char *destination, size_t size) {
    if (size == 0) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(destination);
    size_t count = 0;
    const ov_protocol_status_t status = read_bytes(packet, bytes, size - 1, &count);
    if (status != OV_PROTOCOL_STATUS_SUCCESS) {
        return status;
    }
    // count is at most size - 1, so the terminator always lands inside destination; the UTF-8
    // check then covers count + 1 bytes, terminator included.
    bytes[count] = 0;
    if (!is_valid_utf8(bytes, count + 1)) {
        return OV_PROTOCOL_STATUS_INVALID_UTF8_STRING;
    }
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// Service statuses are u16 on the wire and are widened to u32 for the caller.
ov_protocol_status_t read_ov_status(ov_packet_t *packet, uint32_t *status) {
    return read_u16_widened(packet, status);
}

ov_protocol_status_t read_eth_link_mode(ov_packet_t *packet, uint32_t *link_mode) {
    return read_u16_widened(packet, link_mode);
}

// The interface type, the link state and the TC10 state are each one byte on the wire.
ov_protocol_status_t read_interface_type(ov_packet_t *packet, uint32_t *type) {
    return read_u8_widened(packet, type);
}

ov_protocol_status_t read_eth_link_state(ov_packet_t *packet, uint32_t *state) {
    return read_u8_widened(packet, state);
}

ov_protocol_status_t read_tc10_state(ov_packet_t *packet, uint32_t *state) {
    return read_u8_widened(packet, state);
}

}  // extern "C"
