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

std::unexpected<Error> read_error(const char *text) {
    return std::unexpected(Error{Error::Kind::TcpStreamReadError, text});
}

}  // namespace

TcpStream::TcpStream(TcpStream &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), unread_(std::move(other.unread_)) {}

TcpStream &TcpStream::operator=(TcpStream &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        unread_ = std::move(other.unread_);
    }
    return *this;
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> TcpStream::set_read_timeout(std::optional<Duration> timeout) {
    return set_timeout(fd_, SO_RCVTIMEO, timeout);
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

bool TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

std::ptrdiff_t TcpStream::read_some(std::span<std::uint8_t> bytes) {
    if (bytes.empty()) return -1;
    if (!unread_.empty()) {
        const std::size_t n = std::min(bytes.size(), unread_.size());
        std::copy_n(unread_.begin(), n, bytes.begin());
        unread_.erase(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<std::ptrdiff_t>(n);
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

bool TcpStream::read_exact(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::ptrdiff_t n = read_some(bytes);
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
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
    constexpr std::size_t header = 4;
    std::size_t have = 0;
    const auto read_until = [&](std::size_t wanted) {
        while (have < wanted) {
            const std::ptrdiff_t n = stream.read_some(buffer.subspan(have));
            if (n <= 0) return false;
            have += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (buffer.size() < header || !read_until(header)) return read_error("Failed to read packet header");
    const std::size_t length = buffer[2] | (std::size_t{buffer[3]} << 8);
    const std::span<std::uint8_t> payload = buffer.subspan(header);
    if (length > payload.size()) {
        // The answer cannot be held; swallowing it keeps the next exchange
        // reading its own answer instead of the rest of this one. Everything
        // read so far belongs to it, as the buffer is shorter than the frame.
        for (std::size_t left = length - (have - header); left > 0;) {
            const std::size_t n = std::min(left, payload.size());
            if (!stream.read_exact(payload.first(n))) break;
            left -= n;
        }
        return read_error("Failed to read remaining payload");
    }
    const std::size_t end = header + length;
    if (!read_until(end)) return read_error("Failed to read remaining payload");
    if (have > end) stream.unread(buffer.subspan(end, have - end));
    return {};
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

std::expected<void, Error> send_frame(TcpStream &stream, ov_sdk_protocol::Frame frame,
                                      std::string_view operation) {
    if (stream.write_all(frame)) return {};
    return std::unexpected(
        Error{Error::Kind::TcpStreamWriteError, fmt::format("Failed to send {} request", operation)});
}

}  // namespace ov_sdk_client
