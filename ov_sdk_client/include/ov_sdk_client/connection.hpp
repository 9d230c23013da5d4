// One device connection: the TCP stream, the device's protocol version and
// the 4096-byte buffer every request and answer of the connection passes
// through, behind one lock with a poisoned flag. `exchange` runs one request
// and its answer under that lock.
//
// Thread safety: any thread may use a connection; whole exchanges are
// serialised by its lock, different connections run in parallel.
#pragma once

#include <array>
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

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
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

    // Repeats until every byte went out; EINTR is retried; a write of 0 bytes
    // or any other failure returns false.
    bool write_all(std::span<const std::uint8_t> bytes);
    // Reads exactly bytes.size(); end of stream, timeout or error returns false.
    bool read_exact(std::span<std::uint8_t> bytes);
    // Reads what is there, at most bytes.size() and at least one byte; 0 at
    // end of stream, -1 on timeout or error. EINTR is retried.
    std::ptrdiff_t read_some(std::span<std::uint8_t> bytes);
    // Puts bytes back in front of the stream: the next reads return them
    // first.
    void unread(std::span<const std::uint8_t> bytes);

private:
    int fd_ = -1;
    // Bytes read past the end of a frame. Stays empty (and unallocated)
    // unless a device sends more than it was asked for.
    std::vector<std::uint8_t> unread_;
};

inline constexpr std::size_t kConnectionBufferSize = 4096;

struct ConnectionInfo {
    TcpStream stream;
    std::uint32_t protocol_version = 0;
    std::array<std::uint8_t, kConnectionBufferSize> buffer{};
};

// ConnectionInfo behind its lock. Held through shared_ptr by the Device and
// every Interface of it; the stream closes with the last reference.
class LockedConnection {
public:
    explicit LockedConnection(TcpStream stream) { info_.stream = std::move(stream); }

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

// Reads one frame: 4-byte header, then the payload it announces.
// TcpStreamReadError "Failed to read packet header" / "Failed to read
// remaining payload". A payload longer than the buffer can hold is drained
// from the socket and reported as "Failed to read remaining payload", so the
// connection stays in step with the device.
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

// Writes the packed frame; TcpStreamWriteError "Failed to send {} request".
std::expected<void, Error> send_frame(TcpStream &stream, ov_sdk_protocol::Frame frame,
                                      std::string_view operation);

// One request and its answer under the connection lock: pack into the
// connection buffer, write, read_packet, unpack. Protocol errors are mapped
// by protocol_to_client_error. Nothing is retried.
template <class T, class Pack, class Unpack>
std::expected<T, Error> exchange(LockedConnection &connection, Pack &&pack, Unpack &&unpack,
                                 std::string_view operation) {
    auto guard = connection.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    ConnectionInfo &info = **guard;
    const std::uint32_t version = info.protocol_version;
    auto frame = pack(version, std::span<std::uint8_t>(info.buffer));
    if (!frame) return std::unexpected(protocol_to_client_error(std::move(frame.error())));
    if (auto sent = send_frame(info.stream, *frame, operation); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto read = read_packet(info.stream, info.buffer); !read)
        return std::unexpected(std::move(read.error()));
    auto value = unpack(version, std::span<const std::uint8_t>(info.buffer));
    if (!value) return std::unexpected(protocol_to_client_error(std::move(value.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

}  // namespace ov_sdk_client
