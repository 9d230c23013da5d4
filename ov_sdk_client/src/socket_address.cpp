// IPv4 and IPv6 socket addresses built from resolved service addresses; IPv6
// carries the scope id that link-local addresses need to be reachable.
#include "ov_sdk_client/socket_address.hpp"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>

namespace ov_sdk_client {

// The family follows ip.v6, taking either all 16 bytes of ip.bytes or only the first 4. The port
// is stored in network byte order, and len_ is the size of the sockaddr actually written.
SocketAddress::SocketAddress(const IpAddress &ip, std::uint16_t port) {
    if (ip.v6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        sa.sin6_flowinfo = 0;
        std::memcpy(&sa.sin6_addr, ip.bytes.data(), 16);
        // A zero index leaves a link-local address without a scope, and to_string then prints no
        // %id part.
        sa.sin6_scope_id = ip.interface_index;
        std::memcpy(&storage_, &sa, sizeof sa);
        len_ = sizeof sa;
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        std::memcpy(&sa.sin_addr, ip.bytes.data(), 4);
        std::memcpy(&storage_, &sa, sizeof sa);
        len_ = sizeof sa;
    }
}

SocketAddress SocketAddress::from_sockaddr(const sockaddr *sa, socklen_t len) {
    SocketAddress out;
    // Clamped to the size of storage_, so an oversized len never copies past it. The family is
    // whatever the copied bytes say; for neither AF_INET nor AF_INET6, port gives 0 and to_string
    // gives "(unspecified)".
    out.len_ = std::min<socklen_t>(len, sizeof out.storage_);
    std::memcpy(&out.storage_, sa, out.len_);
    return out;
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&storage_)->sin6_port);
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(&storage_)->sin_port);
    return 0;
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET6) {
        const auto *sa = reinterpret_cast<const sockaddr_in6 *>(&storage_);
        inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
        // The scope id follows % as a number: interface index 3 and port 8080 on fe80::1 give
        // [fe80::1%3]:8080.
        if (sa->sin6_scope_id != 0)
            return fmt::format("[{}%{}]:{}", text, sa->sin6_scope_id, port());
        return fmt::format("[{}]:{}", text, port());
    }
    if (family() == AF_INET) {
        const auto *sa = reinterpret_cast<const sockaddr_in *>(&storage_);
        inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
        return fmt::format("{}:{}", text, port());
    }
    return "(unspecified)";
}

}  // namespace ov_sdk_client
