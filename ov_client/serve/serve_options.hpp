// What ov_client_serve is told on its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ov_sdk_client/host_port.hpp"

namespace ov_client::serve {

struct ServeOptions {
    ov_sdk_client::HostPort listen{"127.0.0.1", 8080, false};
    std::uint64_t interval_ms = 1000;
    std::uint64_t tcp_timeout_ms = 1000;
    std::vector<ov_sdk_client::HostPort> addresses;  // watched instead of browsing
    std::vector<std::string> interfaces;             // to browse
    std::string token_file;                          // empty: a token is made at start
};

// The largest image a device can take: 65 536 chunks (a 16-bit chunk index)
// of at most 4088 bytes each (a 4096-byte packet less its headers).
inline constexpr std::size_t kMaxFirmwareImage = std::size_t{65536} * 4088;

}  // namespace ov_client::serve
