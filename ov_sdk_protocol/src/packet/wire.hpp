// Frame constants and little-endian integer encoding shared by the packet
// layer's record, codec and message sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_wire {

inline constexpr std::size_t header_size = ov_sdk_protocol::kFrameHeaderSize;
inline constexpr std::size_t max_payload = ov_sdk_protocol::kMaxPayloadSize;

inline void store_le16(std::uint8_t *out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void store_le32(std::uint8_t *out, std::uint32_t value) {
    store_le16(out, value);
    store_le16(out + 2, value >> 16);
}

inline std::uint16_t load_le16(const std::uint8_t *in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

}  // namespace ov_wire
