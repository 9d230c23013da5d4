// Helpers the protocol suites share: byte vectors for frames, building a
// received frame from a code and payload, and emitting a record's frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ov_protocol.h"
#include "ov_sdk_protocol/packet.hpp"

namespace ov_test {

using Bytes = std::vector<std::uint8_t>;

// A frame as a device would send it.
inline Bytes frame(std::uint16_t code, const Bytes &payload) {
    Bytes out(4 + payload.size());
    out[0] = static_cast<std::uint8_t>(code);
    out[1] = static_cast<std::uint8_t>(code >> 8);
    out[2] = static_cast<std::uint8_t>(payload.size());
    out[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// The wire form of a text field: u16 count, then the bytes.
inline Bytes text_field(std::string_view text) {
    Bytes out(2 + text.size());
    out[0] = static_cast<std::uint8_t>(text.size());
    out[1] = static_cast<std::uint8_t>(text.size() >> 8);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

inline Bytes concat(const Bytes &head, const Bytes &tail) {
    Bytes out(head.size() + tail.size());
    std::copy(tail.begin(), tail.end(), std::copy(head.begin(), head.end(), out.begin()));
    return out;
}

// The frame a built record emits through to_buffer.
inline Bytes emitted(const ov_packet_t *packet) {
    Bytes out(packet->length + 4u);
    if (to_buffer(packet, out.data(), out.size()) != OV_PROTOCOL_STATUS_SUCCESS) {
        return {};
    }
    return out;
}

inline ov_protocol_status_t load(ov_sdk_protocol::Packet &packet, const Bytes &bytes) {
    return from_buffer(bytes.data(), bytes.size(), packet.get());
}

// Everything observable about a record, for "left untouched" checks; the
// payload bytes are those the record's length covers.
struct RecordSnapshot {
    std::uint16_t command;
    std::uint16_t length;
    const std::uint8_t *data;
    std::uint64_t position;
    std::uint64_t capacity;
    Bytes storage;

    explicit RecordSnapshot(const ov_packet_t *p)
        : command(p->command),
          length(p->length),
          data(p->data),
          position(p->position),
          capacity(p->capacity),
          storage(p->data, p->data + (p->data != nullptr ? p->length : 0)) {}

    bool operator==(const RecordSnapshot &) const = default;
};

}  // namespace ov_test
