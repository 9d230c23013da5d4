// Opening a TCP connection within a time limit, so that an address that
// drops connection attempts costs the caller's timeout, not the kernel's;
// the addresses of one device are tried side by side within that one limit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client::detail {

// At most this many addresses of one device are tried; an announcement
// listing more gets no more sockets for them.
inline constexpr std::size_t kMaxAddressesTried = 32;

struct Connected {
    int fd = -1;             // connected, and blocking unless `unsettled`
    std::size_t address = 0; // which of the addresses took it
    // The write timeout the socket was given to bound its connect, which
    // it keeps; absent: none was set.
    std::optional<Duration> write_timeout;
    // Connected on a fiber: left non-blocking (TcpStream::unsettled).
    bool unsettled = false;
};

// The stream of a connected socket.
inline TcpStream stream_of(const Connected &connected) {
    return connected.unsettled ? TcpStream::unsettled(connected.fd) : TcpStream(connected.fd, connected.write_timeout);
}

// Tries the addresses side by side, in order: each next attempt starts when
// the earlier ones have failed, or have gone unanswered for their share of
// `limit` (at most 250 ms), and the first that succeeds is kept; the others
// are abandoned. So an address that answers at once is the only one tried,
// and all of them together take at most `limit`. Absent when none succeeded
// within it (absent or zero: the platform's own connect timeout). Signals do
// not cut the attempts short.
std::optional<Connected> connect_first(std::span<const SocketAddress> addresses, std::optional<Duration> limit);

// Closes a socket, and first tells the fiber loop running on this thread, if
// any, that the descriptor's number is no longer the socket it watched.
void close_socket(int fd);

}  // namespace ov_sdk_client::detail
