// Interface enumeration via getifaddrs, and the choice of the interfaces
// discovery uses.
#include "ov_mdns/netif.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace ov_mdns {

std::vector<NetInterface> list_interfaces() {
    ifaddrs *head = nullptr;
    if (getifaddrs(&head) != 0) return {};
    std::map<std::uint32_t, NetInterface> by_index;
    for (ifaddrs *ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
        const std::uint32_t index = if_nametoindex(ifa->ifa_name);
        if (index == 0) continue;
        NetInterface &entry = by_index[index];
        entry.index = index;
        entry.name = ifa->ifa_name;
        entry.flags = ifa->ifa_flags;
        if (ifa->ifa_addr == nullptr) continue;
        if (ifa->ifa_addr->sa_family == AF_INET) {
            std::array<std::uint8_t, 4> a{};
            std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr, 4);
            entry.ipv4.push_back(a);
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            std::array<std::uint8_t, 16> a{};
            std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr, 16);
            entry.ipv6.push_back(a);
        }
    }
    freeifaddrs(head);
    std::vector<NetInterface> out;
    for (auto &[index, entry] : by_index) out.push_back(std::move(entry));
    return out;
}

std::vector<NetInterface> select_interfaces(const std::vector<NetInterface> &all,
                                            const InterfaceChoice &choice) {
    constexpr unsigned kNeeded = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
    std::vector<NetInterface> usable, special;
    for (const auto &i : all) {
        if ((i.flags & kNeeded) != kNeeded) continue;
        if (!choice.only.empty() && std::find(choice.only.begin(), choice.only.end(), i.index) == choice.only.end())
            continue;
        ((i.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) ? special : usable).push_back(i);
    }
    if (usable.empty() || choice.include_loopback) usable.insert(usable.end(), special.begin(), special.end());
    std::sort(usable.begin(), usable.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    return usable;
}

}  // namespace ov_mdns
