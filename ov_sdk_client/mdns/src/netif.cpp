// Interface enumeration via getifaddrs, the choice of the interfaces
// discovery uses, and which addresses belong to an interface's link.
#include "ov_mdns/netif.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace ov_mdns {
namespace {

std::uint8_t prefix_length(const sockaddr *mask, std::size_t size) {
    if (mask == nullptr) return static_cast<std::uint8_t>(size * 8);
    const auto *bytes = size == 16
                            ? reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in6 *>(mask)->sin6_addr)
                            : reinterpret_cast<const std::uint8_t *>(&reinterpret_cast<const sockaddr_in *>(mask)->sin_addr);
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits += static_cast<std::uint8_t>(__builtin_popcount(bytes[i]));
    return bits;
}

bool same_prefix(const std::uint8_t *a, const std::uint8_t *b, unsigned bits) {
    // Compares whole bytes first, then the high bits of one last byte: for 20 bits, bytes 0 and 1
    // are compared in full and byte 2 under the mask 0xF0. Zero bits always match.
    for (unsigned i = 0; bits > 0; ++i, bits -= std::min(bits, 8u)) {
        const unsigned take = std::min(bits, 8u);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

template <std::size_t N>
bool in_subnets(const std::vector<std::array<std::uint8_t, N>> &addresses, const std::vector<std::uint8_t> &prefixes,
                const Address &a) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // An address with no recorded prefix only matches exactly, and a prefix above the address
        // width is clamped to it.
        const unsigned bits = i < prefixes.size() ? prefixes[i] : N * 8;
        if (same_prefix(addresses[i].data(), a.bytes.data(), std::min<unsigned>(bits, N * 8))) return true;
    }
    return false;
}

}  // namespace

std::vector<NetInterface> list_interfaces() {
    ifaddrs *head = nullptr;
    // If getifaddrs fails, the result is an empty list rather than an error.
    if (getifaddrs(&head) != 0) return {};
    // getifaddrs yields one entry per address. Keying by interface index merges those entries into
    // one NetInterface each, and the map returns them in index order.
    std::map<std::uint32_t, NetInterface> by_index;
    for (ifaddrs *ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
        const std::uint32_t index = if_nametoindex(ifa->ifa_name);
        if (index == 0) continue;
        NetInterface &entry = by_index[index];
        entry.index = index;
        entry.name = ifa->ifa_name;
        entry.flags = ifa->ifa_flags;
        // An entry without an address still records the interface's name and flags.
        if (ifa->ifa_addr == nullptr) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            std::array<std::uint8_t, 4> a{};
            std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr, 4);
            entry.ipv4.push_back(a);
            entry.ipv4_prefix.push_back(prefix_length(ifa->ifa_netmask, 4));
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            std::array<std::uint8_t, 16> a{};
            std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr, 16);
            entry.ipv6.push_back(a);
            entry.ipv6_prefix.push_back(prefix_length(ifa->ifa_netmask, 16));
        }
    }
    freeifaddrs(head);
    std::vector<NetInterface> out;
    for (auto &[index, entry] : by_index) out.push_back(std::move(entry));
    return out;
}

std::vector<NetInterface> select_interfaces(const std::vector<NetInterface> &all,
                                            const InterfaceChoice &choice) {
    // An interface must be up, running and multicast-capable. A non-empty `only` list further
    // limits the choice to those indexes.
    constexpr unsigned kNeeded = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
    std::vector<NetInterface> usable, special;
    for (const auto &i : all) {
        if ((i.flags & kNeeded) != kNeeded) continue;
        if (!choice.only.empty() && std::find(choice.only.begin(), choice.only.end(), i.index) == choice.only.end())
            continue;
        ((i.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) ? special : usable).push_back(i);
    }
    // Loopback and point-to-point interfaces are used only when no ordinary interface qualifies,
    // or when include_loopback asks for them.
    if (usable.empty() || choice.include_loopback) usable.insert(usable.end(), special.begin(), special.end());
    std::sort(usable.begin(), usable.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    return usable;
}

bool on_link(const NetInterface &netif, const Address &source) {
    // An IPv6 link-local source is on every link. Any other source must share a prefix with one of
    // the interface's own addresses.
    if (source.v6) return source.link_local() || in_subnets(netif.ipv6, netif.ipv6_prefix, source);
    return in_subnets(netif.ipv4, netif.ipv4_prefix, source);
}

std::optional<Address> source_address(const NetInterface &netif, bool v6, const Address *destination) {
    if (v6) {
        if (netif.ipv6.empty()) return std::nullopt;
        // A link-local address is preferred; otherwise the first IPv6 address is used.
        for (const auto &a : netif.ipv6)
            if (Address::v6_address(a).link_local()) return Address::v6_address(a);
        return Address::v6_address(netif.ipv6.front());
    }
    if (netif.ipv4.empty()) return std::nullopt;
    if (destination != nullptr && !destination->v6 && destination->bytes[0] < 224) {
        for (std::size_t i = 0; i < netif.ipv4.size(); ++i) {
            const unsigned bits = i < netif.ipv4_prefix.size() ? netif.ipv4_prefix[i] : 32;
            if (same_prefix(netif.ipv4[i].data(), destination->bytes.data(), std::min(bits, 32u)))
                return Address::v4(netif.ipv4[i]);
        }
    }
    // With no destination, a multicast one, or no subnet match, the first IPv4 address is used.
    return Address::v4(netif.ipv4.front());
}

}  // namespace ov_mdns
