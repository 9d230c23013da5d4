// Non-blocking connect awaited with poll until a deadline, then the socket
// is made blocking again, as every device connection expects.
#include "tcp_connect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace ov_sdk_client::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the connection attempt to end; false when the deadline passed.
bool wait_connected(int fd, std::optional<Clock::time_point> deadline) {
    for (;;) {
        timespec ts{};
        const timespec *wait = nullptr;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts = {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
            wait = &ts;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ppoll(&p, 1, wait, nullptr);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

int connect_within(const SocketAddress &address, std::optional<Duration> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit && !limit->is_zero()) deadline = limit->deadline_after(Clock::now());
    const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    bool connected = connect(fd, address.get(), address.size()) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EINTR) && wait_connected(fd, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    const int flags = connected ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace ov_sdk_client::detail
