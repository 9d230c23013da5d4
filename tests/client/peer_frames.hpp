// What the suite's in-between peers (closing_peer.hpp, doubling_peer.hpp)
// share: the loopback address of a port and whole frames read from a
// stream, waiting at most 100 ms at a time so that a peer told to stop
// notices.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace peer_frames {

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

inline bool readable(int fd, const std::atomic<bool> &stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
}

inline bool read_exact(int fd, std::uint8_t *into, std::size_t n, const std::atomic<bool> &stop) {
    for (std::size_t have = 0; have < n;) {
        if (!readable(fd, stop)) return false;
        const ssize_t got = ::recv(fd, into + have, n - have, 0);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// One frame: the 4-byte header, whose last two bytes give the payload's
// length (little-endian), then the payload.
inline bool read_frame(int fd, std::vector<std::uint8_t> &frame, const std::atomic<bool> &stop) {
    frame.resize(4);
    if (!read_exact(fd, frame.data(), 4, stop)) return false;
    const std::size_t length = frame[2] | std::size_t{frame[3]} << 8;
    frame.resize(4 + length);
    return read_exact(fd, frame.data() + 4, length, stop);
}

}  // namespace peer_frames
