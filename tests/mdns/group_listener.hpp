// A plain socket on the mDNS port that sees the group's traffic on loopback
// as any other host on the link would, with the source of each datagram.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov_mdns/dns_message.hpp"

namespace ov_mdns_test {

// One received datagram. `message` holds the parse result, so it stays empty when the datagram is
// not a valid DNS message.
struct Heard {
    std::string source;  // dotted address
    std::uint16_t port = 0;
    std::optional<ov_mdns::Message> message;
};

class GroupListener {
public:
    // Both reuse options let this socket share port 5353 with the code under test, and the group
    // is joined on "lo" by interface index. If socket() fails, fd_ is -1, bind fails, and ok_
    // stays false.
    GroupListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        ip_mreqn join{};
        ::inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
        join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 &&
              ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
    // The listener owns fd_ and closes it here, which is why copies are deleted.
    ~GroupListener() { ::close(fd_); }
    GroupListener(const GroupListener &) = delete;
    GroupListener &operator=(const GroupListener &) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fd_; }

    // Datagrams until `done` holds for those heard so far or `limit` passes.
    std::vector<Heard> listen(const std::function<bool(const std::vector<Heard> &)> &done,
                              std::chrono::milliseconds limit) {
        std::vector<Heard> heard;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // `done` is checked before each wait, so if it already holds for an empty list, nothing is
        // read.
        while (!done(heard)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // duration_cast rounds down, so less than a millisecond left counts as none and ends
            // the loop.
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or poll error goes back to the check on `done`, and the deadline then ends
            // the loop.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            // A larger datagram is cut to this size by recvfrom, and the shortened bytes are then
            // parsed.
            std::uint8_t buffer[9000];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
            if (n < 0) continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            heard.push_back({text, ntohs(from.sin_port),
                             ov_mdns::parse_message(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)))});
        }
        return heard;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace ov_mdns_test
