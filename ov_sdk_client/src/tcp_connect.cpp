// Non-blocking connects awaited together with poll until a deadline, then the
// winning socket is made blocking again, as every device connection outside
// a fiber expects; a lone address is connected blocking, within its write
// timeout. On a fiber the connects park it instead, and the socket stays
// non-blocking until it is used elsewhere.
#include "tcp_connect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <vector>

#include "fiber_loop.hpp"

namespace ov_sdk_client::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    int fd = -1;
    std::size_t address = 0;
};

bool make_blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// On a fiber: parks on the first attempt for at most a few milliseconds at
// a time, then looks at them all without waiting. The first address is the
// one that answers in all but odd cases, and the others still end within a
// few milliseconds of their connects.
bool wait_any_on_fiber(FiberLoop &loop, std::vector<pollfd> &polls, std::optional<Clock::time_point> until) {
    constexpr auto kLook = std::chrono::milliseconds(5);
    for (;;) {
        const int ready = ::poll(polls.data(), polls.size(), 0);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        const auto now = Clock::now();
        if (until && now >= *until) return false;
        auto look = now + kLook;
        if (until) look = std::min(look, *until);
        (void)loop.wait(polls.front().fd, EPOLLOUT, look);
    }
}

// Waits for any attempt to end, or until `until`; false when nothing ended.
bool wait_any(std::vector<pollfd> &polls, std::optional<Clock::time_point> until) {
    if (FiberLoop *loop = FiberLoop::current()) return wait_any_on_fiber(*loop, polls, until);
    for (;;) {
        timespec ts{};
        const timespec *wait = nullptr;
        if (until) {
            const auto left = std::max(*until - Clock::now(), Clock::duration::zero());
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts = {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
            wait = &ts;
        }
        const int ready = ppoll(polls.data(), polls.size(), wait, nullptr);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// How long an attempt has to itself before the next address is tried too:
// an address that answers at once is the only one tried, and the last one
// still starts well within the limit.
Clock::duration stagger(std::size_t addresses, std::optional<Duration> limit) {
    constexpr Clock::duration kMost = std::chrono::milliseconds(250);
    if (!limit || limit->is_zero() || addresses < 2) return kMost;
    return std::min(kMost, limit->to_chrono() / static_cast<long>(addresses));
}

// A single address: a blocking connect bounded by the socket's write
// timeout, which the connection keeps anyway. Three system calls where the
// non-blocking attempt takes six; a signal that cuts the connect short
// leaves it going, and it is waited for as the non-blocking ones are.
std::optional<Connected> connect_one(const SocketAddress &address, std::optional<Duration> limit,
                                     std::optional<Clock::time_point> deadline) {
    // On a fiber the connect must not block the thread: the socket starts
    // non-blocking and stays so (see TcpStream::unsettled).
    FiberLoop *const loop = FiberLoop::current();
    const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | (loop ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return std::nullopt;
    Connected connected{fd, 0, std::nullopt};
    if (deadline && !loop) {
        timeval tv{};
        constexpr auto max_secs = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max());
        tv.tv_sec = static_cast<time_t>(std::min(limit->secs, max_secs));
        tv.tv_usec = static_cast<suseconds_t>(limit->nanos / 1000);
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
            close(fd);
            return std::nullopt;
        }
        connected.write_timeout = limit;
    }
    if (loop) {
        const bool now = connect(fd, address.get(), address.size()) == 0;
        if (now || errno == EINPROGRESS || errno == EINTR) {
            // Left non-blocking: the stream settles it if it ever leaves
            // the fibers.
            connected.unsettled = true;
            if (now) return connected;
            FiberLoop::Woken woken;
            do {
                woken = loop->wait(fd, EPOLLOUT, deadline);
            } while (woken == FiberLoop::Woken::Interrupted);
            // Writable without an error or hang-up reported is connected;
            // the socket's error is asked for only otherwise.
            int error = 0;
            socklen_t length = sizeof error;
            if (woken == FiberLoop::Woken::Ready &&
                (!loop->faulted(fd) ||
                 (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)))
                return connected;
        }
        close_socket(fd);
        return std::nullopt;
    }
    if (connect(fd, address.get(), address.size()) == 0) return connected;
    if (errno == EINTR) {
        std::vector<pollfd> polls{{fd, POLLOUT, 0}};
        int error = 0;
        socklen_t length = sizeof error;
        if (wait_any(polls, deadline) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return connected;
    }
    close(fd);
    return std::nullopt;
}

}  // namespace

void close_socket(int fd) {
    if (FiberLoop *loop = FiberLoop::current()) loop->forget(fd);
    ::close(fd);
}

std::optional<Connected> connect_first(std::span<const SocketAddress> addresses, std::optional<Duration> limit) {
    const auto start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (limit && !limit->is_zero()) deadline = limit->deadline_after(start);
    if (addresses.size() == 1) return connect_one(addresses[0], limit, deadline);
    const std::size_t count = std::min(addresses.size(), kMaxAddressesTried);
    const Clock::duration step = stagger(count, limit);
    std::vector<Attempt> pending;
    std::optional<Connected> won;
    std::size_t next = 0;
    auto next_start = start;
    for (;;) {
        // Start the next attempt when its turn has come, or at once when no
        // other is still going.
        while (!won && next < count && (pending.empty() || Clock::now() >= next_start)) {
            const std::size_t i = next++;
            next_start = Clock::now() + step;
            const int fd = socket(addresses[i].family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) continue;
            if (connect(fd, addresses[i].get(), addresses[i].size()) == 0) {
                won = Connected{fd, i, std::nullopt};
            } else if (errno == EINPROGRESS || errno == EINTR) {
                pending.push_back({fd, i});
            } else {
                close_socket(fd);
            }
        }
        if (won || pending.empty()) break;
        if (deadline && Clock::now() >= *deadline) break;
        std::optional<Clock::time_point> until = deadline;
        if (next < count && (!until || next_start < *until)) until = next_start;
        std::vector<pollfd> polls;
        for (const Attempt &a : pending) polls.push_back({a.fd, POLLOUT, 0});
        if (!wait_any(polls, until)) continue;
        // In address order, so that of attempts ending together the earlier
        // address wins.
        std::vector<Attempt> still;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (polls[k].revents == 0 || won) {
                still.push_back(pending[k]);
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(pending[k].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                won = Connected{pending[k].fd, pending[k].address, std::nullopt};
            else
                close_socket(pending[k].fd);
        }
        pending = std::move(still);
    }
    for (const Attempt &a : pending) close_socket(a.fd);
    if (won && FiberLoop::current()) {
        won->unsettled = true;  // the stream settles it if it ever leaves the fibers
    } else if (won && !make_blocking(won->fd)) {
        close_socket(won->fd);
        won.reset();
    }
    return won;
}

}  // namespace ov_sdk_client::detail
