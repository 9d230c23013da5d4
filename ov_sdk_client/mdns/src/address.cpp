// Parsing and classification of the addresses discovery carries.
#include "ov_mdns/address.hpp"

#include <arpa/inet.h>

#include <string>

namespace ov_mdns {

// Only the four IPv4 bytes are written; v6 keeps its default, so the result reads as an IPv4
// address.
Address Address::v4(std::array<std::uint8_t, 4> a) {
    Address out;
    for (std::size_t i = 0; i < a.size(); ++i) out.bytes[i] = a[i];
    return out;
}

Address Address::v6_address(const std::array<std::uint8_t, 16> &a) {
    Address out;
    out.v6 = true;
    out.bytes = a;
    return out;
}

// IPv4 is tried first, then IPv6 into the same bytes; v6 is set beforehand so "fe80::1", which
// fails as IPv4, comes back marked as IPv6.
std::optional<Address> Address::parse(std::string_view text) {
    const std::string s(text);
    Address out;
    if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
    out.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
    return std::nullopt;
}

bool Address::link_local() const {
    if (v6) return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
    return bytes[0] == 169 && bytes[1] == 254;
}

}  // namespace ov_mdns
