// Device addresses as people write them, for reaching devices that discovery
// cannot (routed benches, VLANs, VPNs): "192.0.2.7:4000", "[2001:db8::7]:4000",
// "[fe80::7%eth0]:4000", "bench-3.lab:4000".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ov_sdk_client {

struct HostPort {
    // Without brackets; an IPv6 scope ("%eth0" or "%2") stays attached.
    std::string host;
    std::uint16_t port = 0;
    bool bracketed = false;  // written as [host]:port

    bool operator==(const HostPort &) const = default;
};

// Checks the form only (no name lookup). The error says what is wrong with
// the text, e.g. "port missing", "port 70000 is out of range".
std::expected<HostPort, std::string> parse_host_port(std::string_view text);

// "host:port", or "[host]:port" when it was written so.
std::string to_string(const HostPort &address);

}  // namespace ov_sdk_client
