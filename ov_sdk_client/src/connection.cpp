// The TCP stream of a device connection with its timeouts, the frame reader
// and writer every exchange uses, the connection lock and the guard that
// overrides the stream timeouts for a while.
#include "ov_sdk_client/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ov_sdk_client {
namespace {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// Absent clears the timeout. The kernel takes a zero timeval as "no
// timeout", so a zero duration is refused here rather than silently meaning
// "wait forever"; a duration below 1 µs still waits 1 µs.
std::expected<void, std::string> set_timeout(int fd, int option, std::optional<Duration> timeout) {
    timeval tv{};
    if (timeout) {
        if (timeout->is_zero()) return std::unexpected(os_error_text(EINVAL));
        constexpr auto max_secs = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max());
        tv.tv_sec = static_cast<time_t>(std::min(timeout->secs, max_secs));
        tv.tv_usec = static_cast<suseconds_t>(timeout->nanos / 1000);
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    }
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<std::optional<Duration>, std::string> get_timeout(int fd, int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0)
        return std::unexpected(os_error_text(errno));
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return std::optional<Duration>{};
    return Duration{static_cast<std::uint64_t>(tv.tv_sec), static_cast<std::uint32_t>(tv.tv_usec) * 1000u};
}

std::unexpected<Error> read_error(const char *text, Error::Cause cause) {
    return std::unexpected(Error{Error::Kind::TcpStreamReadError, text, cause});
}

std::unexpected<Error> send_error(std::string_view operation) {
    return std::unexpected(
        Error{Error::Kind::TcpStreamWriteError, fmt::format("Failed to send {} request", operation)});
}

// Waits until the socket has something to read or the deadline passes.
bool wait_readable(int fd, TcpStream::Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - TcpStream::Clock::now();
        if (left <= TcpStream::Clock::duration::zero()) return false;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        const int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

constexpr const char *kHeaderCut = "Failed to read packet header";
constexpr const char *kPayloadCut = "Failed to read remaining payload";

// How reading one frame ended: its error text (none when the frame was read
// whole), and whether the device still owes the rest of it. A frame cut
// short by a timeout stays owed; one skipped for its size, or cut by the
// device closing the connection, does not.
struct FrameRead {
    const char *error = nullptr;
    bool owed = false;
    // The device ended the stream (or reset it) before the frame was whole.
    bool closed = false;
};

std::expected<void, Error> frame_result(FrameRead read) {
    if (read.error == nullptr) return {};
    using Cause = Error::Cause;
    return read_error(read.error, read.owed ? Cause::Timeout : read.closed ? Cause::Closed : Cause::Unknown);
}

// A read that ended for want of time; end of stream and other failures (a
// reset) mean nothing more will come.
bool timed_out(std::ptrdiff_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

// One frame, read within `deadline`. The first read of a fresh deadline
// needs no wait of its own: the socket's read timeout, which the deadline
// was made from, bounds it, so an answer that arrives whole still costs a
// single system call.
FrameRead read_frame(TcpStream &stream, std::span<std::uint8_t> buffer,
                     std::optional<TcpStream::Clock::time_point> deadline, bool fresh_deadline) {
    constexpr std::size_t header = 4;
    std::size_t have = 0;
    bool first = fresh_deadline;
    const auto read_some = [&](std::span<std::uint8_t> into) {
        const auto n = first ? stream.read_some(into) : stream.read_some(into, deadline);
        first = false;
        return n;
    };
    // When time runs out, the bytes read so far go back to the stream: the
    // frame stays owed whole, and a later read finds it from its first byte.
    // After end of stream or a reset nothing more comes, so nothing is owed.
    bool closed = false;
    const auto read_until = [&](std::size_t wanted) {
        while (have < wanted) {
            const std::ptrdiff_t n = read_some(buffer.subspan(have));
            if (n <= 0) {
                closed = !timed_out(n);
                if (!closed) stream.unread(buffer.first(have));
                return false;
            }
            have += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (buffer.size() < header || !read_until(header)) return {kHeaderCut, !closed, closed};
    const std::size_t length = buffer[2] | (std::size_t{buffer[3]} << 8);
    const std::span<std::uint8_t> payload = buffer.subspan(header);
    if (length > payload.size()) {
        // The answer cannot be held; swallowing it keeps the next exchange
        // reading its own answer instead of the rest of this one. Everything
        // read so far belongs to it, as the buffer is shorter than the frame.
        std::size_t left = length - (have - header);
        while (left > 0) {
            const std::ptrdiff_t n = read_some(payload.first(std::min(left, payload.size())));
            if (n > 0) {
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (!timed_out(n)) return {kPayloadCut, false, true};
            // What is left stays owed as a frame of its own: a header that
            // announces exactly that many bytes lets a later read skip it.
            const std::array<std::uint8_t, header> rest{buffer[0], buffer[1],
                                                        static_cast<std::uint8_t>(left & 0xFF),
                                                        static_cast<std::uint8_t>(left >> 8)};
            stream.unread(rest);
            return {kPayloadCut, true};
        }
        return {kPayloadCut, false};
    }
    const std::size_t end = header + length;
    if (!read_until(end)) return {kPayloadCut, !closed, closed};
    if (have > end) stream.unread(buffer.subspan(end, have - end));
    return {};
}

// What became of a received frame: the answer used, a late answer or an
// unasked frame thrown away.
enum class Kept : std::uint8_t { Used, Late, Unasked };

// Shows one whole frame (header and the payload it announces) to the
// connection's observer. Costs nothing when nobody shows frames.
void show_frame(const ConnectionInfo &info, FrameEvent::Direction direction, Operation operation,
                std::span<const std::uint8_t> bytes, Kept kept = Kept::Used) {
    if (!shows_frames(info.observer) || bytes.size() < 4) return;
    const std::size_t length = 4 + (bytes[2] | static_cast<std::size_t>(bytes[3]) << 8);
    FrameEvent event;
    event.direction = direction;
    event.operation = operation;
    event.peer = info.peer;
    event.serial_number = info.serial_number;
    event.bytes = bytes.first(std::min(length, bytes.size()));
    event.time = std::chrono::system_clock::now();
    event.discarded = kept != Kept::Used;
    event.unasked = kept == Kept::Unasked;
    notify(info.observer, event);
}

}  // namespace

// The read timeout moves with the descriptor: every read deadline is made
// from it, and a stream whose timeouts were set before it moved into its
// connection must keep them.
TcpStream::TcpStream(TcpStream &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_timeout_(std::exchange(other.read_timeout_, std::nullopt)),
      unread_(std::move(other.unread_)) {}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        read_timeout_ = std::exchange(other.read_timeout_, std::nullopt);
        unread_ = std::move(other.unread_);
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> TcpStream::set_read_timeout(std::optional<Duration> timeout) {
    auto set = set_timeout(fd_, SO_RCVTIMEO, timeout);
    if (set) read_timeout_ = timeout;
    return set;
}

std::expected<void, std::string> TcpStream::set_write_timeout(std::optional<Duration> timeout) {
    return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

std::expected<std::optional<Duration>, std::string> TcpStream::read_timeout() const {
    return get_timeout(fd_, SO_RCVTIMEO);
}

std::expected<std::optional<Duration>, std::string> TcpStream::write_timeout() const {
    return get_timeout(fd_, SO_SNDTIMEO);
}

std::size_t TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

std::ptrdiff_t TcpStream::read_some(std::span<std::uint8_t> bytes,
                                    std::optional<Clock::time_point> deadline) {
    if (bytes.empty()) return -1;
    if (!unread_.empty()) {
        const std::size_t n = std::min(bytes.size(), unread_.size());
        std::copy_n(unread_.begin(), n, bytes.begin());
        unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<std::ptrdiff_t>(n);
    }
    if (deadline && !wait_readable(fd_, *deadline)) {
        errno = EAGAIN;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void TcpStream::unread(std::span<const std::uint8_t> bytes) {
    unread_.insert(unread_.begin(), bytes.begin(), bytes.end());
}

bool TcpStream::readable_now() const {
    if (!unread_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::optional<TcpStream::Clock::time_point> TcpStream::read_deadline() const {
    if (!read_timeout_) return std::nullopt;
    return read_timeout_->deadline_after(Clock::now());
}

std::expected<LockedConnection::Guard, Error> LockedConnection::lock() {
    Guard guard(*this);
    if (poisoned_) return std::unexpected(Error{Error::Kind::FailedToAquireLock, {}});
    return guard;
}

bool LockedConnection::poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

// Reads take whatever has arrived, up to the whole buffer: an answer that
// came in one piece costs one system call, not one for the header and one
// for the payload. Bytes past the frame's end go back to the stream.
std::expected<void, Error> read_packet(TcpStream &stream, std::span<std::uint8_t> buffer) {
    return frame_result(read_frame(stream, buffer, stream.read_deadline(), true));
}

std::expected<TcpStreamWithTemporaryTcpTimeoutOverride, Error>
TcpStreamWithTemporaryTcpTimeoutOverride::create(TcpStream &stream, std::optional<Duration> timeout) {
    auto saved = stream.read_timeout();
    TcpStreamWithTemporaryTcpTimeoutOverride guard(stream, saved ? *saved : std::nullopt);
    if (!stream.set_read_timeout(timeout)) {
        guard.stream_ = nullptr;
        return std::unexpected(Error{Error::Kind::TcpStreamReadError, "Failed to set tcp stream timeout"});
    }
    if (!stream.set_write_timeout(timeout)) {
        guard.stream_ = nullptr;
        return std::unexpected(Error{Error::Kind::TcpStreamWriteError, "Failed to set tcp stream timeout"});
    }
    return guard;
}

TcpStreamWithTemporaryTcpTimeoutOverride::TcpStreamWithTemporaryTcpTimeoutOverride(
    TcpStreamWithTemporaryTcpTimeoutOverride &&other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), saved_timeout_(other.saved_timeout_) {}

TcpStreamWithTemporaryTcpTimeoutOverride::~TcpStreamWithTemporaryTcpTimeoutOverride() {
    if (!stream_) return;
    (void)stream_->set_read_timeout(saved_timeout_);
    (void)stream_->set_write_timeout(saved_timeout_);
}

namespace {

// Frames that arrived though no answer was owed (a device answering one
// request twice) would be read as the answer to the next request: they are
// read and thrown away first, within one read timeout. A frame that has
// begun to arrive is waited for whole; if it does not come whole in time it
// is owed, and the request fails with the read error without being sent.
std::expected<void, Error> discard_unasked(ConnectionInfo &info, Operation operation) {
    if (!info.stream.readable_now()) return {};
    std::array<std::uint8_t, kConnectionBufferSize> aside;
    const auto deadline = info.stream.read_deadline();
    do {
        // A device that never stops sending gets one read timeout of it.
        if (deadline && TcpStream::Clock::now() >= *deadline) return read_error(kHeaderCut, Error::Cause::Timeout);
        const FrameRead unasked = read_frame(info.stream, aside, deadline, false);
        if (unasked.owed) {
            ++info.owed_answers;
            return frame_result(unasked);
        }
        // The device closed the connection, or a frame too large to hold
        // was skipped whole: the request's own read tells the rest.
        if (unasked.error) return {};
        show_frame(info, FrameEvent::Direction::Received, operation, aside, Kept::Unasked);
    } while (info.stream.readable_now());
    return {};
}

}  // namespace

std::expected<void, Error> round_trip(ConnectionInfo &info, ov_sdk_protocol::Frame frame,
                                      Operation operation) {
    const std::string_view label = operation_info(operation).label;
    if (info.send_broken) return send_error(label);
    if (info.owed_answers == 0) {
        if (auto clear = discard_unasked(info, operation); !clear) return clear;
    }
    if (info.owed_answers > 0) {
        // Read aside: the buffer may hold the request about to be sent.
        std::array<std::uint8_t, kConnectionBufferSize> discard;
        const auto deadline = info.stream.read_deadline();
        for (bool fresh = true; info.owed_answers > 0; fresh = false) {
            const FrameRead late = read_frame(info.stream, discard, deadline, fresh);
            if (late.owed) return frame_result(late);
            --info.owed_answers;
            if (!late.error) show_frame(info, FrameEvent::Direction::Received, operation, discard, Kept::Late);
        }
    }
    if (const std::size_t sent = info.stream.write_all(frame); sent < frame.size()) {
        info.send_broken = sent > 0;
        return send_error(label);
    }
    show_frame(info, FrameEvent::Direction::Sent, operation, frame);
    const FrameRead answer = read_frame(info.stream, info.buffer, info.stream.read_deadline(), true);
    if (answer.owed) ++info.owed_answers;
    if (!answer.error) show_frame(info, FrameEvent::Direction::Received, operation, info.buffer);
    return frame_result(answer);
}

Error client_error(const ConnectionInfo &info, ov_sdk_protocol::Error error) {
    if (error.kind == ov_sdk_protocol::Error::Kind::ConversionError)
        notify(info.observer, ConversionNotImplemented{error.text});
    return protocol_to_client_error(std::move(error));
}

}  // namespace ov_sdk_client
