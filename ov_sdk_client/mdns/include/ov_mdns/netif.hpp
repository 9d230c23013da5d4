// The network interfaces mDNS runs on: enumerated from the kernel, then
// chosen so that a scan reaches every real link but not loopback by default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ov_mdns/address.hpp"

namespace ov_mdns {

struct NetInterface {
    std::uint32_t index = 0;
    std::string name;
    unsigned flags = 0;  // IFF_*
    std::vector<std::array<std::uint8_t, 4>> ipv4;
    std::vector<std::array<std::uint8_t, 16>> ipv6;
    // Prefix length of the address at the same position; an address without
    // one counts as a host route (32 or 128).
    std::vector<std::uint8_t> ipv4_prefix;
    std::vector<std::uint8_t> ipv6_prefix;

    bool has_ipv4() const { return !ipv4.empty(); }
    bool has_ipv6() const { return !ipv6.empty(); }
};

// Whether `source` is on the interface's link: inside one of its subnets, or
// IPv6 link-local (which arrives only from the link it was received on).
bool on_link(const NetInterface &netif, const Address &source);

// The interface's own address that packets leaving on it carry as source:
// for IPv4 the one whose subnet holds `destination` (when it is unicast and
// one does), else the first; for IPv6 a link-local one first. Absent when the
// interface has no address of that family.
std::optional<Address> source_address(const NetInterface &netif, bool v6, const Address *destination = nullptr);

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
