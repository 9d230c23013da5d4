// Building answers and frames with the packet layer, so that the simulator
// exercises the same codec the client uses.
#include "frame.hpp"

#include <cstdlib>

namespace ov_device_sim {

std::uint16_t announced_length(std::span<const std::uint8_t> header) {
    return ov_sdk_protocol::decode_frame_header(header).payload_size;
}

Answer::Answer(std::uint16_t code) { failed_ = init_packet(packet_.get(), code, 0) != OV_PROTOCOL_STATUS_SUCCESS; }

Answer &Answer::u8(std::uint32_t value) {
    failed_ = failed_ || write_uint8_t(packet_.get(), value) != OV_PROTOCOL_STATUS_SUCCESS;
    return *this;
}

Answer &Answer::u16(std::uint32_t value) {
    failed_ = failed_ || write_uint16_t(packet_.get(), value) != OV_PROTOCOL_STATUS_SUCCESS;
    return *this;
}

Answer &Answer::u64(std::uint64_t value) {
    // The packet layer has no u64 writer: two u32 halves, low half first,
    // give the little-endian layout.
    failed_ = failed_ ||
              write_uint32_t(packet_.get(), static_cast<std::uint32_t>(value)) != OV_PROTOCOL_STATUS_SUCCESS ||
              write_uint32_t(packet_.get(), static_cast<std::uint32_t>(value >> 32)) != OV_PROTOCOL_STATUS_SUCCESS;
    return *this;
}

Answer &Answer::text(std::string_view value) {
    failed_ = failed_ ||
              write_bytes(packet_.get(), reinterpret_cast<const std::uint8_t *>(value.data()), value.size()) !=
                  OV_PROTOCOL_STATUS_SUCCESS;
    return *this;
}

std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>> Answer::take() {
    ov_packet_t *raw = packet_.get();
    if (failed_ || raw->position > kMaxPayload) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> payload(raw->data, raw->data + raw->position);
    return std::pair{raw->command, std::move(payload)};
}

std::vector<std::uint8_t> encode_frame(std::uint16_t code, std::span<const std::uint8_t> payload) {
    Packet packet;
    std::vector<std::uint8_t> frame(kHeaderSize + payload.size());
    if (init_packet(packet.get(), code, payload.size()) != OV_PROTOCOL_STATUS_SUCCESS ||
        (!payload.empty() && packet_write(packet.get(), payload.data(), payload.size()) != OV_PROTOCOL_STATUS_SUCCESS) ||
        to_buffer(packet.get(), frame.data(), frame.size()) != OV_PROTOCOL_STATUS_SUCCESS) {
        // Only exhausted memory gets here, which ends the process elsewhere too.
        std::abort();
    }
    return frame;
}

}  // namespace ov_device_sim
