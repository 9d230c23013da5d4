// The network interfaces mDNS runs on: enumerated from the kernel, then
// chosen so that a scan reaches every real link but not loopback by default.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ov_mdns {

struct NetInterface {
    std::uint32_t index = 0;
    std::string name;
    unsigned flags = 0;  // IFF_*
    std::vector<std::array<std::uint8_t, 4>> ipv4;
    std::vector<std::array<std::uint8_t, 16>> ipv6;

    bool has_ipv4() const { return !ipv4.empty(); }
    bool has_ipv6() const { return !ipv6.empty(); }
};

// Every interface with its addresses, in index order.
std::vector<NetInterface> list_interfaces();

struct InterfaceChoice {
    // Loopback and point-to-point interfaces even when others qualify.
    bool include_loopback = false;
    // Restrict to these indexes (empty: no restriction).
    std::vector<std::uint32_t> only;
};

// Up, running and multicast-capable interfaces. Loopback and point-to-point
// ones join only when no other interface qualifies, or when asked.
std::vector<NetInterface> select_interfaces(const std::vector<NetInterface> &all,
                                            const InterfaceChoice &choice);

}  // namespace ov_mdns
