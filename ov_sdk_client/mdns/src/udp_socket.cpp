// Socket options, sends and receives of mDNS datagrams, with the arrival
// interface read from packet info so answers are tied to the right link.
#include "udp_socket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace ov_mdns {
namespace {

// A network of a thousand devices answers one query within the 120 ms that
// responders spread their answers over: a couple of thousand datagrams,
// which the usual 208 KiB receive buffer cannot hold while the receiving
// thread catches up. The kernel caps the request at net.core.rmem_max.
constexpr int kReceiveBuffer = 2 * 1024 * 1024;

// Reads errno when called, so it must follow the failing call before anything else can set errno.
std::string failure(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

bool set_int(int fd, int level, int option, int value) {
    return setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// The socket is non-blocking and close-on-exec.
std::expected<UdpSocket, std::string> new_socket(bool v6) {
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(failure("socket"));
    UdpSocket s(fd);
    // mDNS packets carry IP TTL / hop limit 255; loopback delivery lets
    // a browser and a responder on one host see each other.
    const bool ok =
        v6 ? set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) && set_int(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) &&
                 set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255) &&
                 set_int(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255) &&
                 set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1)
           : set_int(fd, IPPROTO_IP, IP_PKTINFO, 1) && set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255) &&
                 set_int(fd, IPPROTO_IP, IP_TTL, 255) && set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    if (!ok) return std::unexpected(failure("setsockopt"));
    // Best effort: a smaller buffer only loses answers to a burst, which the
    // next query asks for again.
    set_int(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
    return s;
}

// Both options must be set before bind so that other mDNS software on the host can bind port 5353
// too.
bool share_port(int fd) {
    return set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1) && set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1);
}

}  // namespace

// Closes the held descriptor first and leaves the source at -1, so the source's destructor closes
// nothing. Self-assignment is a no-op.
UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) close(fd_);
}

// Fills in the mDNS group address and port for one family. Only IPv6 gets a scope, because
// ff02::fb is link-local and needs an interface.
sockaddr_storage group_address(bool v6, std::uint32_t interface) {
    sockaddr_storage out{};
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(kMdnsPort);
        inet_pton(AF_INET6, "ff02::fb", &a->sin6_addr);
        a->sin6_scope_id = interface;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&out);
        a->sin_family = AF_INET;
        a->sin_port = htons(kMdnsPort);
        inet_pton(AF_INET, "224.0.0.251", &a->sin_addr);
    }
    return out;
}

std::expected<UdpSocket, std::string> open_group_v4(const std::vector<std::uint32_t> &interfaces) {
    auto s = new_socket(false);
    if (!s) return s;
    const int fd = s->fd();
    const sockaddr_storage group = group_address(false, 0);
    if (!share_port(fd)) return std::unexpected(failure("SO_REUSEPORT"));
    // Only the memberships of this socket, not the group joined by any
    // socket on any interface of the host.
    if (!set_int(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0)) return std::unexpected(failure("IP_MULTICAST_ALL"));
    // Bound to the group address rather than the wildcard, so this socket receives only datagrams
    // sent to the group, not unicast to port 5353.
    if (bind(fd, reinterpret_cast<const sockaddr *>(&group), sizeof(sockaddr_in)) != 0)
        return std::unexpected(failure("bind 224.0.0.251:5353"));
    std::size_t joined = 0;
    // A failed join is skipped. Example: of three interfaces one fails, and the socket serves the
    // other two; only all failing is an error.
    for (std::uint32_t index : interfaces) {
        ip_mreqn m{};
        m.imr_multiaddr = reinterpret_cast<const sockaddr_in *>(&group)->sin_addr;
        m.imr_ifindex = static_cast<int>(index);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) ++joined;
    }
    if (joined == 0) return std::unexpected("no interface joined 224.0.0.251");
    return s;
}

// Each IPv6 interface gets its own socket, whose outgoing multicast interface is fixed before
// bind.
std::expected<UdpSocket, std::string> open_group_v6(std::uint32_t interface) {
    auto s = new_socket(true);
    if (!s) return s;
    const int fd = s->fd();
    const sockaddr_storage group = group_address(true, interface);
    if (!share_port(fd)) return std::unexpected(failure("SO_REUSEPORT"));
    if (!set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(interface)))
        return std::unexpected(failure("IPV6_MULTICAST_IF"));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&group), sizeof(sockaddr_in6)) != 0)
        return std::unexpected(failure("bind [ff02::fb]:5353"));
    ipv6_mreq m{};
    m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6 *>(&group)->sin6_addr;
    m.ipv6mr_interface = interface;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) != 0)
        return std::unexpected(failure("IPV6_JOIN_GROUP"));
    return s;
}

// A zeroed address binds the wildcard with port 0, so the kernel picks the port.
std::expected<UdpSocket, std::string> open_ephemeral(bool v6) {
    auto s = new_socket(v6);
    if (!s) return s;
    sockaddr_storage any{};
    any.ss_family = v6 ? AF_INET6 : AF_INET;
    if (bind(s->fd(), reinterpret_cast<const sockaddr *>(&any), v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) !=
        0)
        return std::unexpected(failure("bind"));
    return s;
}

// With via, PKTINFO picks the outgoing interface and, when known, the source address;
// source_override wins over source_address. The control buffer is sized for the larger IPv6
// structure and serves both families.
bool send_datagram(const UdpSocket &socket, std::span<const std::uint8_t> bytes, const sockaddr_storage &to,
                   const NetInterface *via, const Address *source_override) {
    iovec iov{const_cast<std::uint8_t *>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_storage *>(&to);
    msg.msg_namelen = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    if (via != nullptr) {
        const bool v6 = to.ss_family == AF_INET6;
        const Address destination = address_of(to);
        const auto source =
            source_override != nullptr ? std::optional(*source_override) : source_address(*via, v6, &destination);
        msg.msg_control = control;
        cmsghdr *c = reinterpret_cast<cmsghdr *>(control);
        if (v6) {
            msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
            c->cmsg_level = IPPROTO_IPV6;
            c->cmsg_type = IPV6_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            in6_pktinfo info{};
            info.ipi6_ifindex = via->index;
            // With no source the address stays zeroed, which leaves the choice of source to the
            // kernel.
            if (source) std::memcpy(&info.ipi6_addr, source->bytes.data(), 16);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        } else {
            msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(via->index);
            if (source) std::memcpy(&info.ipi_spec_dst, source->bytes.data(), 4);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
    }
    for (;;) {
        const ssize_t n = sendmsg(socket.fd(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial send counts as failure. Only EINTR is retried; a full send buffer (EAGAIN
        // under MSG_DONTWAIT) returns false.
        if (n >= 0) return static_cast<std::size_t>(n) == bytes.size();
        if (errno != EINTR) return false;
    }
}

// Never blocks: it returns nothing when no datagram is queued or on error. d.interface keeps its
// default if no packet info arrives.
std::optional<Datagram> receive_datagram(const UdpSocket &socket, std::span<std::uint8_t> buffer) {
    for (;;) {
        Datagram d;
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &d.from;
        msg.msg_namelen = sizeof d.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) unsigned char control[256];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(socket.fd(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A truncated datagram is discarded and the next one is read, so callers never parse a cut
        // message.
        if (msg.msg_flags & MSG_TRUNC) continue;
        d.size = static_cast<std::size_t>(n);
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                d.interface = static_cast<std::uint32_t>(info.ipi_ifindex);
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                d.interface = info.ipi6_ifindex;
            }
        }
        return d;
    }
}

// Any family other than AF_INET6 is read as IPv4.
std::uint16_t port_of(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

// Only the IP is copied; port and scope id are dropped.
Address address_of(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET6) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_addr, 16);
        return Address::v6_address(bytes);
    }
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in *>(&address)->sin_addr, 4);
    return Address::v4(bytes);
}

}  // namespace ov_mdns
