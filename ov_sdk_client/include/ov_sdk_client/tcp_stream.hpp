// A device connection's byte stream: a blocking TCP socket with its
// timeouts, a deadline across reads, bytes put back and a cancel to watch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/duration.hpp"

namespace ov_sdk_client {

// A connected, blocking TCP socket; closes on destruction. Writes use
// MSG_NOSIGNAL, so a closed peer never raises SIGPIPE in the host process.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    // A socket whose write timeout is `write_timeout` already (absent:
    // none): setting the same again costs no system call.
    TcpStream(int fd, std::optional<Duration> write_timeout)
        : fd_(fd), write_timeout_(write_timeout), write_timeout_known_(true) {}
    // A non-blocking socket connected on a fiber (see fiber_loop.hpp):
    // while only fibers use it, it needs neither blocking mode nor socket
    // timeouts, and the timeouts set meanwhile are only noted. The first
    // read or write outside a fiber makes it blocking and gives it them:
    // three system calls a device saved in a fleet that never leaves its
    // fibers.
    static TcpStream unsettled(int fd) {
        TcpStream stream(fd, std::nullopt);
        stream.unsettled_ = true;
        return stream;
    }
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
    // Every byte write_all sent on this stream.
    std::uint64_t bytes_written() const { return written_; }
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
    // Bytes put back wait to be read.
    bool has_unread() const { return !unread_.empty(); }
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
    // As last set through this stream, when known.
    std::optional<Duration> write_timeout_;
    bool write_timeout_known_ = false;
    const CancelToken *cancel_ = nullptr;
    std::uint64_t written_ = 0;
    bool unsettled_ = false;  // see unsettled()
    // Blocking mode and the noted timeouts, for a read or write outside a
    // fiber; false (errno set) when the socket refuses them.
    bool settle();
    // Bytes read past the end of a frame. Stays empty (and unallocated)
    // unless a device sends more than it was asked for.
    std::vector<std::uint8_t> unread_;
};

}  // namespace ov_sdk_client
