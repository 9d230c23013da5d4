// A device's listening socket: bound to its address (IPv4, or IPv6 with or
// without brackets) and port, non-blocking, ready for the listener loop.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace ov_device_sim {

struct ListeningSocket {
    int fd = -1;
    std::uint16_t port = 0;   // the bound one, also when 0 was asked for
    bool dual_stack = false;  // an IPv6 wildcard that takes IPv4 connections too
};

std::expected<ListeningSocket, std::string> open_listening_socket(const std::string &address,
                                                                  std::uint16_t port);

}  // namespace ov_device_sim
