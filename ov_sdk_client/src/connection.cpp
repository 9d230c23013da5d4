// The TCP stream of a device connection with its timeouts, the frame reader
// and writer every exchange uses, the connection lock and the guard that
// overrides the stream timeouts for a while.
#include "ov_sdk_client/connection.hpp"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "fiber_loop.hpp"
#include "ov_sdk_protocol/catalogue.hpp"
#include "tcp_connect.hpp"

namespace ov_sdk_client {
namespace {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

// The kernel takes a zero timeval as "no timeout", so a zero duration is
// refused rather than silently meaning "wait forever"; absent means none.
std::expected<void, std::string> usable_timeout(std::optional<Duration> timeout) {
    if (timeout && timeout->is_zero()) return std::unexpected(os_error_text(EINVAL));
    return {};
}

// Absent clears the timeout; a duration below 1 µs still waits 1 µs.
std::expected<void, std::string> set_timeout(int fd, int option, std::optional<Duration> timeout) {
    if (auto usable = usable_timeout(timeout); !usable) return usable;
    timeval tv{};
    if (timeout) {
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

// Waits until the socket has something to read or the deadline passes; a
// signal that interrupts the wait after `cancel` was set ends it too.
bool wait_readable(int fd, TcpStream::Clock::time_point deadline, const CancelToken *cancel) {
    for (;;) {
        const auto left = deadline - TcpStream::Clock::now();
        if (left <= TcpStream::Clock::duration::zero()) return false;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
        pollfd p{fd, POLLIN, 0};
        const int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready > 0) return true;
        if (ready < 0 && (errno != EINTR || cancelled(cancel))) return false;
    }
}

// A read on a fiber: the socket is not read until the loop has seen it
// readable (after a request, the answer has not come yet: a read then would
// only be refused), and the fiber parks meanwhile. The same results as a
// blocking read bounded by `deadline`.
std::ptrdiff_t read_on_fiber(detail::FiberLoop &loop, int fd, std::span<std::uint8_t> bytes,
                             std::optional<TcpStream::Clock::time_point> deadline, const CancelToken *cancel) {
    using Woken = detail::FiberLoop::Woken;
    for (;;) {
        if (cancelled(cancel)) {
            errno = ECANCELED;
            return -1;
        }
        const Woken woken = loop.wait(fd, EPOLLIN, deadline);
        if (woken == Woken::TimedOut) {
            errno = cancelled(cancel) ? ECANCELED : EAGAIN;
            return -1;
        }
        if (woken == Woken::Interrupted) continue;
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            loop.drained(fd, EPOLLIN);
            continue;
        }
        // A short read emptied the socket; the end of the stream stays
        // readable.
        if (n > 0 && static_cast<std::size_t>(n) < bytes.size()) loop.drained(fd, EPOLLIN);
        return n;
    }
}

constexpr const char *kHeaderCut = "Failed to read packet header";
constexpr const char *kPayloadCut = "Failed to read remaining payload";

// How reading one frame ended: its error text (none when the frame was read
// whole), whether the device still owes the rest of it, and whether the
// stream has ended. A frame cut short by a timeout stays owed; one skipped
// for its size does not; one cut by the device closing or resetting the
// connection does not either, and nothing more comes on that stream.
struct FrameRead {
    const char *error = nullptr;
    bool owed = false;
    // The device ended the stream (or reset it) before the frame was whole.
    bool closed = false;
    bool cancelled = false;  // the wait was given up at the caller's cancel; owed
    // The stream had come to its end (not a reset) before any of the frame.
    bool ended_before = false;
};

std::expected<void, Error> frame_result(FrameRead read) {
    if (read.error == nullptr) return {};
    if (read.cancelled) return std::unexpected(Error{Error::Kind::Cancelled, {}});
    using Cause = Error::Cause;
    return read_error(read.error, read.owed ? Cause::Timeout : read.closed ? Cause::Closed : Cause::Unknown);
}

// A read that ended for want of time, or at the caller's cancel; end of
// stream and other failures (a reset) mean nothing more will come.
bool timed_out(std::ptrdiff_t n) {
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECANCELED);
}

// One frame, read within `deadline`. The first read of a fresh deadline
// needs no wait of its own: the socket's read timeout, which the deadline
// was made from, bounds it, so an answer that arrives whole still costs a
// single system call.
FrameRead read_frame(TcpStream &stream, std::span<std::uint8_t> buffer,
                     std::optional<TcpStream::Clock::time_point> deadline, bool fresh_deadline,
                     FrameBuffer *growable = nullptr) {
    constexpr std::size_t header = ov_sdk_protocol::kFrameHeaderSize;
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
    bool ended = false;
    const auto read_until = [&](std::size_t wanted) {
        while (have < wanted) {
            const std::ptrdiff_t n = read_some(buffer.subspan(have));
            if (n <= 0) {
                closed = !timed_out(n);
                ended = n == 0;
                if (!closed) stream.unread(buffer.first(have));
                return false;
            }
            have += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (buffer.size() < header || !read_until(header))
        return {kHeaderCut, !closed, closed, false, ended && have == 0};
    const std::size_t length = ov_sdk_protocol::decode_frame_header(buffer).payload_size;
    // A frame larger than the buffer's small part gets all of its room.
    if (growable && header + length > buffer.size() && !growable->whole()) buffer = growable->grow();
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

// read_frame, told whether it was given up at the caller's cancel.
FrameRead read_frame_or_cancel(TcpStream &stream, std::span<std::uint8_t> buffer,
                               std::optional<TcpStream::Clock::time_point> deadline, bool fresh_deadline,
                               FrameBuffer *growable = nullptr) {
    FrameRead read = read_frame(stream, buffer, deadline, fresh_deadline, growable);
    read.cancelled = read.owed && stream.cancelled();
    return read;
}

// What became of a received frame: the answer used, a late answer or an
// unasked frame thrown away.
enum class Kept : std::uint8_t { Used, Late, Unasked };

// Shows one whole frame (header and the payload it announces) to the
// connection's observer. Costs nothing when nobody shows frames.
void show_frame(const ConnectionInfo &info, FrameEvent::Direction direction, Operation operation,
                std::span<const std::uint8_t> bytes, Kept kept = Kept::Used) {
    using ov_sdk_protocol::kFrameHeaderSize;
    if (!shows_frames(info.observer) || bytes.size() < kFrameHeaderSize) return;
    const std::size_t length = kFrameHeaderSize + ov_sdk_protocol::decode_frame_header(bytes).payload_size;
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

std::chrono::milliseconds millis(std::optional<Duration> duration) {
    if (!duration) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration->to_chrono());
}

// Tells the observer what befell the connection.
void tell(const ConnectionInfo &info, ConnectionEvent::Kind kind, Operation operation, std::string reason = {},
          std::chrono::milliseconds waited = {}) {
    if (!info.observer) return;
    ConnectionEvent event;
    event.kind = kind;
    event.operation = operation;
    event.peer = info.peer;
    event.serial_number = info.serial_number;
    event.waited = waited;
    event.reason = std::move(reason);
    event.time = std::chrono::system_clock::now();
    notify(info.observer, event);
}

// A read that ended without its frame: the device closed the connection, or
// (for a request's own answer) did not answer in time.
void tell_read_end(const ConnectionInfo &info, Operation operation, FrameRead read, bool own_answer) {
    if (read.closed)
        tell(info, ConnectionEvent::Kind::ClosedByPeer, operation);
    else if (read.owed && own_answer && !read.cancelled)
        tell(info, ConnectionEvent::Kind::NoAnswer, operation, {}, millis(info.stream.read_limit()));
}

}  // namespace

// The read timeout moves with the descriptor: every read deadline is made
// from it, and a stream whose timeouts were set before it moved into its
// connection must keep them.
TcpStream::TcpStream(TcpStream &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), read_timeout_(std::exchange(other.read_timeout_, std::nullopt)),
      write_timeout_(std::exchange(other.write_timeout_, std::nullopt)),
      write_timeout_known_(std::exchange(other.write_timeout_known_, false)),
      cancel_(std::exchange(other.cancel_, nullptr)), written_(std::exchange(other.written_, 0)),
      unsettled_(std::exchange(other.unsettled_, false)), unread_(std::move(other.unread_)) {}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) detail::close_socket(fd_);
        fd_ = std::exchange(other.fd_, -1);
        read_timeout_ = std::exchange(other.read_timeout_, std::nullopt);
        write_timeout_ = std::exchange(other.write_timeout_, std::nullopt);
        write_timeout_known_ = std::exchange(other.write_timeout_known_, false);
        cancel_ = std::exchange(other.cancel_, nullptr);
        written_ = std::exchange(other.written_, 0);
        unsettled_ = std::exchange(other.unsettled_, false);
        unread_ = std::move(other.unread_);
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) detail::close_socket(fd_);
}

std::expected<void, std::string> TcpStream::set_read_timeout(std::optional<Duration> timeout) {
    if (unsettled_) {
        auto usable = usable_timeout(timeout);
        if (usable) read_timeout_ = timeout;
        return usable;
    }
    auto set = set_timeout(fd_, SO_RCVTIMEO, timeout);
    if (set) read_timeout_ = timeout;
    return set;
}

std::expected<void, std::string> TcpStream::set_write_timeout(std::optional<Duration> timeout) {
    if (write_timeout_known_ && write_timeout_ == timeout) return {};
    if (unsettled_) {
        auto usable = usable_timeout(timeout);
        if (usable) {
            write_timeout_ = timeout;
            write_timeout_known_ = true;
        }
        return usable;
    }
    auto set = set_timeout(fd_, SO_SNDTIMEO, timeout);
    write_timeout_known_ = set.has_value();
    if (set) write_timeout_ = timeout;
    return set;
}

std::expected<std::optional<Duration>, std::string> TcpStream::read_timeout() const {
    if (unsettled_) return read_timeout_;
    return get_timeout(fd_, SO_RCVTIMEO);
}

std::expected<std::optional<Duration>, std::string> TcpStream::write_timeout() const {
    if (unsettled_) return write_timeout_known_ ? write_timeout_ : std::nullopt;
    return get_timeout(fd_, SO_SNDTIMEO);
}

bool TcpStream::settle() {
    unsettled_ = false;
    // O_NONBLOCK is the only status flag the socket was given.
    if (::fcntl(fd_, F_SETFL, 0) != 0) return false;
    if (read_timeout_ && !set_timeout(fd_, SO_RCVTIMEO, read_timeout_)) return false;
    if (write_timeout_known_ && write_timeout_ && !set_timeout(fd_, SO_SNDTIMEO, write_timeout_)) return false;
    return true;
}

std::size_t TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    detail::FiberLoop *const loop = detail::FiberLoop::current();
    if (!loop && unsettled_ && !settle()) return 0;
    const int flags = MSG_NOSIGNAL | (loop ? MSG_DONTWAIT : 0);
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, flags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && loop && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // On a fiber: the socket's write timeout bounds each wait for
            // room, as it bounds each blocking send.
            loop->drained(fd_, EPOLLOUT);
            if (!write_timeout_known_) {
                if (auto known = write_timeout()) {
                    write_timeout_ = *known;
                    write_timeout_known_ = true;
                }
            }
            std::optional<Clock::time_point> deadline;
            if (write_timeout_) deadline = write_timeout_->deadline_after(Clock::now());
            if (loop->wait(fd_, EPOLLOUT, deadline) == detail::FiberLoop::Woken::TimedOut) {
                errno = EAGAIN;
                break;
            }
            continue;
        }
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    written_ += written;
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
    if (cancelled()) {
        errno = ECANCELED;
        return -1;
    }
    if (detail::FiberLoop *loop = detail::FiberLoop::current())
        return read_on_fiber(*loop, fd_, bytes, deadline ? deadline : read_deadline(), cancel_);
    if (unsettled_ && !settle()) return -1;
    if (deadline && !wait_readable(fd_, *deadline, cancel_)) {
        errno = cancelled() ? ECANCELED : EAGAIN;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR) {
            if (!cancelled()) continue;
            errno = ECANCELED;
        }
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
    std::unique_lock held(mutex_, std::defer_lock);
    if (detail::FiberLoop *loop = detail::FiberLoop::current()) {
        // Blocking on the mutex would stop the very thread its holder
        // needs to finish: look again every millisecond meanwhile.
        while (!held.try_lock()) (void)loop->sleep_until(TcpStream::Clock::now() + std::chrono::milliseconds(1));
    } else {
        held.lock();
    }
    Guard guard(*this, std::move(held));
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

// A look at the stream costs a system call, as much as a third of a whole
// exchange on loopback. A request that follows the previous answer within
// this gap goes out without it: a copy of that answer sent in the same write
// was read with it (and waits among the bytes put back), a frame sent later
// is found before the first request after a pause, and a stream the device
// had ended is found on the answer (see send_request).
constexpr auto kBurstGap = std::chrono::microseconds(200);

// Frames that arrived though no answer was owed (a device answering one
// request twice) would be read as the answer to the next request: they are
// read and thrown away first, within one read timeout. A frame that has
// begun to arrive is waited for whole; if it does not come whole in time it
// is owed, and the request cannot be sent behind it: its read error.
std::expected<void, Error> read_unasked(ConnectionInfo &info, Operation operation);

std::expected<void, Error> discard_unasked(ConnectionInfo &info, Operation operation) {
    if (!info.stream.has_unread() && TcpStream::Clock::now() - info.answered_at < kBurstGap) {
        info.unlooked = true;
        return {};
    }
    if (!info.stream.readable_now()) return {};
    return read_unasked(info, operation);
}

// Out of line, as is discard_owed: their buffers would otherwise sit in the
// frame of every request, and every fiber's stack would reach a page deeper.
[[gnu::noinline]] std::expected<void, Error> read_unasked(ConnectionInfo &info, Operation operation) {
    std::array<std::uint8_t, kConnectionBufferSize> aside;
    const auto deadline = info.stream.read_deadline();
    do {
        // A device that never stops sending gets one read timeout of it.
        if (deadline && TcpStream::Clock::now() >= *deadline) return read_error(kHeaderCut, Error::Cause::Timeout);
        const FrameRead unasked = read_frame_or_cancel(info.stream, aside, deadline, false);
        if (unasked.owed) {
            ++info.owed_answers;
            return frame_result(unasked);
        }
        if (unasked.closed) {
            tell_read_end(info, operation, unasked, false);
            info.closed = true;
            return {};
        }
        // A frame too large to hold was skipped whole.
        if (unasked.error) return {};
        show_frame(info, FrameEvent::Direction::Received, operation, aside, Kept::Unasked);
    } while (info.stream.readable_now());
    return {};
}

// The answers still owed, read and thrown away within one read timeout. The
// read error when one of them does not come whole in that time.
[[gnu::noinline]] std::expected<void, Error> discard_owed(ConnectionInfo &info, Operation operation) {
    // Read aside: the buffer may hold the request about to be sent.
    std::array<std::uint8_t, kConnectionBufferSize> discard;
    const auto deadline = info.stream.read_deadline();
    for (bool fresh = true; info.owed_answers > 0; fresh = false) {
        const FrameRead late = read_frame_or_cancel(info.stream, discard, deadline, fresh);
        if (late.owed) return frame_result(late);
        if (late.closed) {
            tell_read_end(info, operation, late, false);
            info.closed = true;
            info.owed_answers = 0;
            return {};
        }
        --info.owed_answers;
        if (!late.error) show_frame(info, FrameEvent::Direction::Received, operation, discard, Kept::Late);
    }
    return {};
}

// Why the stream cannot carry the next request, if it cannot: the error the
// request meets there, and the reason in words. Late and unasked frames are
// thrown away first. A stream the device closed counts only where it can be
// opened again (`reopening`); elsewhere the request is still written, and
// fails on its answer as it always has.
struct Unusable {
    Error error;
    std::string reason;
};

std::optional<Unusable> stream_unusable(ConnectionInfo &info, Operation operation, bool reopening) {
    info.unlooked = false;
    const std::string_view label = operation_info(operation).label;
    if (info.send_broken) return Unusable{send_error(label).error(), "a request went out in part"};
    if (info.closed && reopening) return Unusable{send_error(label).error(), "closed by peer"};
    if (info.owed_answers == 0) {
        if (auto clear = discard_unasked(info, operation); !clear)
            return Unusable{std::move(clear.error()), "a frame was cut short"};
    }
    if (info.owed_answers > 0) {
        if (auto drained = discard_owed(info, operation); !drained)
            return Unusable{std::move(drained.error()),
                            fmt::format("no earlier answer within {} ms", millis(info.stream.read_limit()).count())};
    }
    if (info.closed && reopening) return Unusable{send_error(label).error(), "closed by peer"};
    return std::nullopt;
}

// Whether the device's end of the stream took the request just sent: its
// bytes were acknowledged. Every earlier request had its answer, which
// acknowledged it, so every byte written before this request was; the
// connection's SYN may count among them. A device that read the request
// and then ended the stream acknowledged it with its end at the latest.
bool taken(const TcpStream &stream, std::size_t request_size) {
    tcp_info tcp{};
    socklen_t length = sizeof tcp;
    if (getsockopt(stream.fd(), IPPROTO_TCP, TCP_INFO, &tcp, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof tcp.tcpi_bytes_acked)
        return true;  // not known: as though taken, so never sent twice
    return tcp.tcpi_bytes_acked + request_size > stream.bytes_written() + 1;
}

void close_stream(ConnectionInfo &info) {
    info.stream = TcpStream();
    info.owed_answers = 0;
    info.send_broken = false;
    info.closed = true;
}

// Why the device on a new stream is not the connection's, if it is not.
std::optional<std::string> not_the_device(ConnectionInfo &info) {
    const auto identity = read_identity(info);
    if (!identity) return fmt::format("the device did not tell who it is: {}", identity.error().debug());
    if (identity->ean != info.ean || identity->serial_number != info.serial_number)
        return fmt::format("another device answered (EAN {:x}, serial number {})", identity->ean,
                           identity->serial_number);
    return std::nullopt;
}

// Closes the stream and opens the connection again to the same address for
// `operation`; the stream was unusable for `why`, and the request meets
// why.error when that does not bring back the same device. The stream left
// behind is a closed one then, for the next request to try again.
std::expected<void, Error> reopen(ConnectionInfo &info, Operation operation, Unusable why) {
    close_stream(info);
    const auto connected = detail::connect_first(std::span(&info.peer, 1), info.timeout);
    if (!connected) {
        tell(info, ConnectionEvent::Kind::NotReopened, operation,
             fmt::format("no connection within {} ms", millis(info.timeout).count()));
        return std::unexpected(std::move(why.error));
    }
    TcpStream stream = detail::stream_of(*connected);
    stream.watch(info.cancel.get());
    if (auto set = stream.set_read_timeout(info.timeout); !set)
        notify(info.observer, TimeoutNotSet{TimeoutNotSet::Which::Read, std::move(set.error())});
    if (auto set = stream.set_write_timeout(info.timeout); !set)
        notify(info.observer, TimeoutNotSet{TimeoutNotSet::Which::Write, std::move(set.error())});
    info.stream = std::move(stream);
    info.closed = false;
    const std::uint32_t version = info.protocol_version;
    if (auto other = not_the_device(info)) {
        info.protocol_version = version;
        close_stream(info);
        tell(info, ConnectionEvent::Kind::NotReopened, operation, std::move(*other));
        return std::unexpected(std::move(why.error));
    }
    tell(info, ConnectionEvent::Kind::Reopened, operation, std::move(why.reason));
    return {};
}

}  // namespace

std::expected<void, Error> prepare_request(ConnectionInfo &info, Operation operation) {
    if (cancelled(info.cancel.get())) return std::unexpected(Error{Error::Kind::Cancelled, {}});
    auto unusable = stream_unusable(info, operation, true);
    if (!unusable) return {};
    // The identity a new stream must show is not known while the connection
    // opens; a cancelled drain is no reason to open it again.
    if (!info.serial_number || !info.ean || unusable->error.kind == Error::Kind::Cancelled)
        return std::unexpected(std::move(unusable->error));
    return reopen(info, operation, std::move(*unusable));
}

std::expected<void, Error> send_request(ConnectionInfo &info, ov_sdk_protocol::Frame frame, Operation operation) {
    info.unheard = false;
    if (const std::size_t sent = info.stream.write_all(frame); sent < frame.size()) {
        const bool reset = errno == EPIPE || errno == ECONNRESET;
        info.send_broken = sent > 0;
        info.closed = sent == 0;
        if (reset) tell(info, ConnectionEvent::Kind::ClosedByPeer, operation);
        return send_error(operation_info(operation).label);
    }
    show_frame(info, FrameEvent::Direction::Sent, operation, frame);
    const FrameRead answer =
        read_frame_or_cancel(info.stream, info.buffer.span(), info.stream.read_deadline(), true, &info.buffer);
    if (!answer.error) info.answered_at = TcpStream::Clock::now();
    if (answer.owed) ++info.owed_answers;
    if (answer.closed) info.closed = true;
    info.unheard = info.unlooked && answer.ended_before && !taken(info.stream, frame.size());
    if (answer.error)
        tell_read_end(info, operation, answer, true);
    else
        show_frame(info, FrameEvent::Direction::Received, operation, info.buffer.span());
    return frame_result(answer);
}

std::expected<void, Error> round_trip(ConnectionInfo &info, ov_sdk_protocol::Frame frame, Operation operation) {
    if (cancelled(info.cancel.get())) return std::unexpected(Error{Error::Kind::Cancelled, {}});
    if (auto unusable = stream_unusable(info, operation, false)) return std::unexpected(std::move(unusable->error));
    return send_request(info, frame, operation);
}

std::expected<DeviceIdentity, Error> read_identity(ConnectionInfo &info) {
    namespace p = ov_sdk_protocol;
    DeviceIdentity identity;
    // The get-version request is the same in every protocol version.
    auto version = ask<std::uint16_t>(
        info, [](std::uint32_t, p::Buffer buffer) { return p::pack_get_version(buffer); },
        [](std::uint32_t, p::Received frame) { return p::unpack_get_version(frame); }, Operation::GetVersion);
    if (!version) return std::unexpected(std::move(version.error()));
    info.protocol_version = identity.protocol_version = *version;
    auto ean = ask<std::uint64_t>(info, p::pack_get_ean, p::unpack_get_ean, Operation::GetEan);
    if (!ean) return std::unexpected(std::move(ean.error()));
    identity.ean = *ean;
    auto serial = ask<std::uint64_t>(info, p::pack_get_serial_number, p::unpack_get_serial_number,
                                     Operation::GetSerialNumber);
    if (!serial) return std::unexpected(std::move(serial.error()));
    identity.serial_number = *serial;
    return identity;
}

Error client_error(const ConnectionInfo &info, ov_sdk_protocol::Error error) {
    if (error.kind == ov_sdk_protocol::Error::Kind::ConversionError)
        notify(info.observer, ConversionNotImplemented{error.text});
    return protocol_to_client_error(std::move(error));
}

}  // namespace ov_sdk_client
