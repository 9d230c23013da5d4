// UDP sockets for mDNS: the group sockets on port 5353, bound to the group
// address so that another stack on the host keeps its unicast, and the
// ephemeral-port sockets of unicast-reply ("legacy") queries.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov_mdns/address.hpp"
#include "ov_mdns/netif.hpp"

namespace ov_mdns {

inline constexpr std::uint16_t kMdnsPort = 5353;

class UdpSocket {
public:
    UdpSocket() = default;
    explicit UdpSocket(int fd) : fd_(fd) {}
    UdpSocket(UdpSocket &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    ~UdpSocket();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// 224.0.0.251:5353 with SO_REUSEADDR + SO_REUSEPORT, joined on each given
// interface; interfaces that cannot join are skipped. Fails when the port
// cannot be had or no interface joined.
std::expected<UdpSocket, std::string> open_group_v4(const std::vector<std::uint32_t> &interfaces);
// [ff02::fb%interface]:5353, the same way, for one interface.
std::expected<UdpSocket, std::string> open_group_v6(std::uint32_t interface);
// Wildcard address, ephemeral port, receiving the interface of each packet.
std::expected<UdpSocket, std::string> open_ephemeral(bool v6);

// The mDNS group of a family on an interface, port 5353.
sockaddr_storage group_address(bool v6, std::uint32_t interface);

// Sends out of `via` with that interface's own address as source (null:
// the routing table decides both), or with `source` when given (an address
// of the host's, such as any of 127/8 on loopback). A source the kernel picks
// for a socket bound to the group may be 0.0.0.0, which responders rightly
// drop. MSG_NOSIGNAL; true when the whole datagram went out.
bool send_datagram(const UdpSocket &socket, std::span<const std::uint8_t> bytes, const sockaddr_storage &to,
                   const NetInterface *via, const Address *source = nullptr);

struct Datagram {
    std::size_t size = 0;
    sockaddr_storage from{};
    std::uint32_t interface = 0;  // from IP_PKTINFO / IPV6_PKTINFO
};

// Non-blocking read of one datagram into `buffer`; absent when none waits.
// Truncated datagrams are dropped.
std::optional<Datagram> receive_datagram(const UdpSocket &socket, std::span<std::uint8_t> buffer);

std::uint16_t port_of(const sockaddr_storage &address);
// The IP address of a socket address (no interface, no scope).
Address address_of(const sockaddr_storage &address);

}  // namespace ov_mdns
