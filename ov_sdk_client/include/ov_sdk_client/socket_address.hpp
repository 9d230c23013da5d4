// IPv4 and IPv6 endpoints, the latter with the scope id (interface index)
// that link-local addresses need.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace ov_sdk_client {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // v4 uses the first 4
    std::uint32_t interface_index = 0;     // where the address was learnt

    bool operator==(const IpAddress &) const = default;
};

class SocketAddress {
public:
    SocketAddress() = default;
    // IPv6 gets flow info 0 and scope id = the address's interface index.
    SocketAddress(const IpAddress &ip, std::uint16_t port);
    static SocketAddress from_sockaddr(const sockaddr *sa, socklen_t len);

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage_); }
    socklen_t size() const { return len_; }
    int family() const { return storage_.ss_family; }
    std::uint16_t port() const;
    // 127.0.0.1:4000, [fe80::1%2]:4000
    std::string to_string() const;

private:
    sockaddr_storage storage_{};
    socklen_t len_ = 0;
};

}  // namespace ov_sdk_client
