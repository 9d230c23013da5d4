// An IP address as discovery learns or announces it: IPv4 or IPv6, with the
// interface it was learnt on and, for IPv6 link-local, the scope id to reach it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov_mdns {

struct Address {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4
    std::uint32_t interface_index = 0;     // where it was learnt (0: not learnt)
    std::uint32_t scope_id = 0;            // IPv6 link-local only, else 0

    static Address v4(std::array<std::uint8_t, 4> a);
    static Address v6_address(const std::array<std::uint8_t, 16> &a);
    // "127.0.0.1", "fe80::1"; absent when it is neither.
    static std::optional<Address> parse(std::string_view text);

    bool link_local() const;
    bool same_ip(const Address &other) const { return v6 == other.v6 && bytes == other.bytes; }

    bool operator==(const Address &) const = default;
};

}  // namespace ov_mdns
