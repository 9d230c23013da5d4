// Frames as the simulator handles them: a request loaded through the packet
// layer, and an answer built through it into the bytes to send.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ov_protocol.h"
#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_device_sim {

inline constexpr std::size_t kHeaderSize = ov_sdk_protocol::kFrameHeaderSize;
inline constexpr std::size_t kMaxPayload = ov_sdk_protocol::kMaxPayloadSize;

// A packet record that releases its storage on every path.
class Packet {
public:
    Packet() = default;
    ~Packet() { free_packet(&raw_); }
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
    ov_packet_t *get() { return &raw_; }

private:
    ov_packet_t raw_{};
};

// Payload length announced by a frame header.
std::uint16_t announced_length(std::span<const std::uint8_t> header);

// An answer's command code and payload, built field by field.
class Answer {
public:
    explicit Answer(std::uint16_t code);
    Answer &u8(std::uint32_t value);
    Answer &u16(std::uint32_t value);
    Answer &u64(std::uint64_t value);
    // Sent as counted bytes without validation, so that a device can be made
    // to send malformed text.
    Answer &text(std::string_view value);

    // Code and payload as the packet layer holds them; nullopt when a field
    // did not fit (a text longer than the payload can carry).
    std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>> take();

private:
    Packet packet_;
    bool failed_ = false;
};

// The frame of a code and a payload, through the packet layer.
std::vector<std::uint8_t> encode_frame(std::uint16_t code, std::span<const std::uint8_t> payload);

}  // namespace ov_device_sim
