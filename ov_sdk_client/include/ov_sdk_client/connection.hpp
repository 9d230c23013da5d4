// One device connection: the TCP stream, the device's protocol version and
// the 4096-byte buffer every request and answer of the connection passes
// through, behind one lock with a poisoned flag. `send_request` is the one
// way frames go out and come in, and where each is shown to the observer;
// `prepare_request` readies the connection for the next request, opening it
// again where the old stream can no longer carry one; `exchange` runs one
// request and its answer through both under that lock.
//
// Thread safety: any thread may use a connection; whole exchanges are
// serialised by its lock, different connections run in parallel.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/operation.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_protocol/pack.hpp"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_sdk_client {

// A connected, blocking TCP socket; closes on destruction. Writes use
// MSG_NOSIGNAL, so a closed peer never raises SIGPIPE in the host process.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream &&other) noexcept;
    TcpStream &operator=(TcpStream &&other) noexcept;
    TcpStream(const TcpStream &) = delete;
    TcpStream &operator=(const TcpStream &) = delete;
    ~TcpStream();

    int fd() const { return fd_; }

    // Absent = no timeout. A zero duration is refused (errno EINVAL).
    // On failure the error text is the platform's diagnostic.
    std::expected<void, std::string> set_read_timeout(std::optional<Duration> timeout);
    std::expected<void, std::string> set_write_timeout(std::optional<Duration> timeout);
    // Absent when no timeout is set; error when it cannot be queried.
    std::expected<std::optional<Duration>, std::string> read_timeout() const;
    std::expected<std::optional<Duration>, std::string> write_timeout() const;

    using Clock = std::chrono::steady_clock;

    // Repeats until every byte went out; EINTR is retried; stops at a write
    // of 0 bytes or any other failure. Returns how many bytes went out.
    std::size_t write_all(std::span<const std::uint8_t> bytes);
    // Reads what is there, at most bytes.size() and at least one byte; 0 at
    // end of stream, -1 on timeout or error. EINTR is retried, unless the
    // watched token has been set: then -1 with errno ECANCELED. With a
    // deadline it also gives up, with -1, once the deadline has passed.
    std::ptrdiff_t read_some(std::span<std::uint8_t> bytes,
                             std::optional<Clock::time_point> deadline = std::nullopt);
    // Puts bytes back in front of the stream: the next reads return them
    // first.
    void unread(std::span<const std::uint8_t> bytes);
    // Whether a read would return at once: bytes put back, bytes that have
    // arrived, or the end of the stream. Never waits.
    bool readable_now() const;
    // Now plus the read timeout last set through this stream; absent when
    // reads wait without limit.
    std::optional<Clock::time_point> read_deadline() const;
    // The read timeout last set through this stream; absent: none.
    std::optional<Duration> read_limit() const { return read_timeout_; }
    // A token whose cancel ends the reads waiting when a signal interrupts
    // them (the signal's handler sets it); null: none.
    void watch(const CancelToken *token) { cancel_ = token; }
    bool cancelled() const { return ov_sdk_client::cancelled(cancel_); }

private:
    int fd_ = -1;
    std::optional<Duration> read_timeout_;  // as last set by set_read_timeout
    const CancelToken *cancel_ = nullptr;
    // Bytes read past the end of a frame. Stays empty (and unallocated)
    // unless a device sends more than it was asked for.
    std::vector<std::uint8_t> unread_;
};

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
    std::array<std::uint8_t, kConnectionBufferSize> buffer{};
};

// ConnectionInfo behind its lock. Held through shared_ptr by the Device and
// every Interface of it; the stream closes with the last reference.
class LockedConnection {
public:
    explicit LockedConnection(TcpStream stream, SharedObserver observer = {}, SocketAddress peer = {}) {
        info_.stream = std::move(stream);
        info_.observer = std::move(observer);
        info_.peer = peer;
    }

    // Exclusive access for one operation. If the operation ends by an
    // exception escaping while the guard is held, the connection is poisoned
    // for good.
    class Guard {
    public:
        explicit Guard(LockedConnection &c)
            : c_(&c), lock_(c.mutex_), exceptions_(std::uncaught_exceptions()) {}
        // A moved-from guard holds nothing and must not poison on unwinding.
        Guard(Guard &&other) noexcept
            : c_(std::exchange(other.c_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        ~Guard() {
            if (c_ && std::uncaught_exceptions() > exceptions_) c_->poisoned_ = true;
        }
        ConnectionInfo &operator*() const { return c_->info_; }
        ConnectionInfo *operator->() const { return &c_->info_; }

    private:
        LockedConnection *c_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // FailedToAquireLock when poisoned; nothing else is touched then.
    std::expected<Guard, Error> lock();

    bool poisoned() const;

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    ConnectionInfo info_;
};

using SharedConnection = std::shared_ptr<LockedConnection>;

// Reads one frame: 4-byte header, then the payload it announces, all within
// the stream's read timeout (a deadline across the reads, so a device that
// dribbles its answer cannot hold a request beyond it).
// TcpStreamReadError "Failed to read packet header" / "Failed to read
// remaining payload". A payload longer than the buffer can hold is drained
// from the socket and reported as "Failed to read remaining payload", so the
// connection stays in step with the device. On failure the bytes already
// read go back to the stream, so the frame can still be read whole later.
std::expected<void, Error> read_packet(TcpStream &stream, std::span<std::uint8_t> buffer);

// Sets both timeouts for its lifetime, then restores both to the earlier
// read timeout (errors ignored on restore).
class TcpStreamWithTemporaryTcpTimeoutOverride {
public:
    static std::expected<TcpStreamWithTemporaryTcpTimeoutOverride, Error> create(
        TcpStream &stream, std::optional<Duration> timeout);
    TcpStreamWithTemporaryTcpTimeoutOverride(TcpStreamWithTemporaryTcpTimeoutOverride &&other) noexcept;
    TcpStreamWithTemporaryTcpTimeoutOverride(const TcpStreamWithTemporaryTcpTimeoutOverride &) =
        delete;
    ~TcpStreamWithTemporaryTcpTimeoutOverride();

private:
    TcpStreamWithTemporaryTcpTimeoutOverride(TcpStream &stream, std::optional<Duration> saved)
        : stream_(&stream), saved_timeout_(saved) {}
    TcpStream *stream_;
    std::optional<Duration> saved_timeout_;
};

// Readies the connection for a request. First reads and discards the
// answers still owed (within one read timeout), or, when nothing is owed,
// the frames that have arrived unasked (a device answering one request
// twice). Where the stream then cannot carry the request (an owed answer did
// not come in that time, a request went out only in part, the device closed
// or reset the connection), it is closed and the connection opened again to
// the same address: one attempt within the connection's timeout, on which
// the device must tell the same EAN and serial number (its protocol version
// is read anew, as new firmware may bring another). A late answer to the
// old stream is then never read. When that fails, or before the device's
// identity is known (while the connection opens), the request fails with
// the error it meets on the old stream: the owed answer's read error, or
// TcpStreamWriteError "Failed to send {} request" with the operation's
// label; the next request tries again.
std::expected<void, Error> prepare_request(ConnectionInfo &info, Operation operation);

// One request frame (already packed, usually into the connection buffer)
// and its answer, read into the connection buffer. A request whose answer is
// not read whole is owed from then on. Every frame that goes out or comes in
// whole is shown to the connection's observer, those thrown away marked as
// discarded. TcpStreamWriteError "Failed to send {} request" with the
// operation's label; read errors as read_packet.
std::expected<void, Error> send_request(ConnectionInfo &info, ov_sdk_protocol::Frame frame,
                                        Operation operation);

// A request on a connection that must not be opened again, as the steps of
// a firmware update after its start (a new connection would not be in the
// update): prepares it without opening it again, then send_request.
std::expected<void, Error> round_trip(ConnectionInfo &info, ov_sdk_protocol::Frame frame,
                                      Operation operation);

// protocol_to_client_error, telling the observer the text of a value the
// client could not convert.
Error client_error(const ConnectionInfo &info, ov_sdk_protocol::Error error);

// One request and its answer on a connection ready for it: pack into the
// connection buffer, send_request, unpack. Protocol errors are mapped by
// client_error.
template <class T, class Pack, class Unpack>
std::expected<T, Error> ask(ConnectionInfo &info, Pack &&pack, Unpack &&unpack, Operation operation) {
    const std::uint32_t version = info.protocol_version;
    auto frame = pack(version, std::span<std::uint8_t>(info.buffer));
    if (!frame) return std::unexpected(client_error(info, std::move(frame.error())));
    if (auto answered = send_request(info, *frame, operation); !answered)
        return std::unexpected(std::move(answered.error()));
    auto value = unpack(version, std::span<const std::uint8_t>(info.buffer));
    if (!value) return std::unexpected(client_error(info, std::move(value.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

// One request and its answer on a connection already locked: prepare_request,
// then ask. A request that went out is never sent again.
template <class T, class Pack, class Unpack>
std::expected<T, Error> exchange(ConnectionInfo &info, Pack &&pack, Unpack &&unpack, Operation operation) {
    if (auto ready = prepare_request(info, operation); !ready) return std::unexpected(std::move(ready.error()));
    return ask<T>(info, std::forward<Pack>(pack), std::forward<Unpack>(unpack), operation);
}

// exchange under the connection lock.
template <class T, class Pack, class Unpack>
std::expected<T, Error> exchange(LockedConnection &connection, Pack &&pack, Unpack &&unpack,
                                 Operation operation) {
    auto guard = connection.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    return exchange<T>(**guard, std::forward<Pack>(pack), std::forward<Unpack>(unpack), operation);
}

// What a device tells of itself when its connection opens.
struct DeviceIdentity {
    std::uint32_t protocol_version = 0;
    std::uint64_t ean = 0;
    std::uint64_t serial_number = 0;
};

// Asks the device on the connection's stream for its protocol version (and
// keeps it on the connection), EAN and serial number.
std::expected<DeviceIdentity, Error> read_identity(ConnectionInfo &info);

}  // namespace ov_sdk_client
