// Waiting for a spawned run to end without spinning: the benchmarks time
// programs that keep a core busy on a two-core machine, and a waiter that
// wakes every few hundred microseconds to ask takes CPU from the run it
// times. A pidfd becomes readable when the process ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace ov_bench {

struct ChildEnd {
    int status = 0;
    rusage use{};
};

// The child's end and resource use, or nothing when it ran past
// `limit_ms` (it is killed and reaped then).
inline std::optional<ChildEnd> wait_child(pid_t pid, int limit_ms) {
    ChildEnd end;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        pollfd watched{pidfd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&watched, 1, limit_ms)) < 0 && errno == EINTR) {
        }
        ended = ready > 0;
        ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);
    while (::wait4(pid, &end.status, 0, &end.use) < 0 && errno == EINTR) {
    }
    if (!ended) return std::nullopt;
    return end;
}

}  // namespace ov_bench
