// What one device connection holds: its stream, the device's protocol
// version and identity, what is owed on it, and the buffer every request
// and answer passes through.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client {

inline constexpr std::size_t kConnectionBufferSize = 4096;

// The buffer every request and answer of a connection passes through: room
// for kConnectionBufferSize bytes, of which only the first few hundred live
// in the connection itself until a larger frame needs the rest. Every
// request but a firmware chunk, and the answers of every device read so
// far, fit the small part: a fleet of a thousand connections takes a
// thousand pages of memory less, and on a virtual machine every page first
// touched costs a fault as dear as several exchanges.
class FrameBuffer {
public:
    static constexpr std::size_t kSmallSize = 256;

    // The room there is now.
    std::span<std::uint8_t> span() { return large_ ? std::span<std::uint8_t>(*large_) : std::span(small_); }
    std::span<const std::uint8_t> span() const {
        return large_ ? std::span<const std::uint8_t>(*large_) : std::span(small_);
    }
    bool whole() const { return large_ != nullptr; }
    // All of the room; the bytes the small part held come along.
    std::span<std::uint8_t> grow() {
        if (!large_) {
            large_ = std::make_unique<std::array<std::uint8_t, kConnectionBufferSize>>();
            std::copy(small_.begin(), small_.end(), large_->begin());
        }
        return *large_;
    }

private:
    std::array<std::uint8_t, kSmallSize> small_{};
    std::unique_ptr<std::array<std::uint8_t, kConnectionBufferSize>> large_;
};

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
    FrameBuffer buffer;
};

}  // namespace ov_sdk_client
