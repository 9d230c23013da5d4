// What one device connection holds: its stream, the device's protocol
// version and identity, what is owed on it, and the buffer every request
// and answer passes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client {

inline constexpr std::size_t kConnectionBufferSize = 4096;

struct ConnectionInfo {
    TcpStream stream;
    std::uint32_t protocol_version = 0;
    // Answers to requests already sent that were not read whole (the read
    // timed out or was cut short). They are read and thrown away before the
    // next request is sent, so no request ever takes another one's answer.
    std::uint32_t owed_answers = 0;
    // A request went out only in part: the device now reads the next request
    // as the rest of that one, so nothing more can be sent on this stream.
    bool send_broken = false;
    // The device closed or reset the connection, or a request could not be
    // written: nothing more can be sent on this stream.
    bool closed = false;
    // Who is told of every frame, and how the frames name their device.
    SharedObserver observer;
    SocketAddress peer;
    // The read and write timeout the connection was opened with: a stream
    // opened again gets it, and its connection attempt is bounded by it.
    std::optional<Duration> timeout;
    // Known once the device has told them, while the connection opens; a
    // stream opened again must be answered with the same two.
    std::optional<std::uint64_t> ean;
    std::optional<std::uint64_t> serial_number;
    // Once set, requests fail with Cancelled, unsent, and a read waiting
    // when a signal comes ends with Cancelled; its answer is owed then.
    std::shared_ptr<const CancelToken> cancel;
    // When the last answer was read whole: a request that follows it at
    // once goes out without a look at the stream first (see prepare_request).
    TcpStream::Clock::time_point answered_at{};
    // The last request went out without that look ...
    bool unlooked = false;
    // ... on a stream the device had ended before, so that it never took the
    // request: it may go out again once the connection is opened again.
    bool unheard = false;
    std::array<std::uint8_t, kConnectionBufferSize> buffer{};
};

}  // namespace ov_sdk_client
