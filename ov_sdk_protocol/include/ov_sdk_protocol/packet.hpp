// Owner of one zero-filled ov_packet_t; releases its storage on every path.
#pragma once

#include "ov_protocol.h"

namespace ov_sdk_protocol {

class Packet {
public:
    Packet() = default;
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
    ~Packet() { free_packet(&raw_); }

    ov_packet_t *get() { return &raw_; }
    const ov_packet_t *get() const { return &raw_; }

private:
    ov_packet_t raw_{};
};

}  // namespace ov_sdk_protocol
