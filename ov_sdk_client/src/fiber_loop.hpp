// Many devices' exchanges on one thread. Each device's work runs as a fiber:
// the same plain, blocking code as on a thread of its own, on a stack of its
// own. A read or write that would block parks the fiber on epoll until its
// socket is ready or its deadline passes, and the thread runs the others
// meanwhile. On loopback a thread's sleep and wake for every exchange costs
// more CPU than the exchange itself; one thread that finds several answers
// per epoll_wait does not pay it.
//
// Sockets stay blocking descriptors, with their timeouts, for use outside a
// loop; a fiber reads and writes them with MSG_DONTWAIT. Fibers switch with
// Boost.Context (no system call per switch, unlike swapcontext, which sets
// the signal mask each time); the sanitizers are told of every switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ov_sdk_client::detail {

class FiberLoop {
public:
    using Clock = std::chrono::steady_clock;
    // Why a parked fiber runs again. Interrupted: a signal cut the loop's
    // wait short, or the loop was notified; the fiber looks at its cancel
    // token or its own condition and parks again if it must.
    enum class Woken : std::uint8_t { Ready, TimedOut, Interrupted };

    // Nothing when the kernel refuses the epoll or event descriptor.
    static std::unique_ptr<FiberLoop> create();
    FiberLoop(const FiberLoop &) = delete;
    FiberLoop &operator=(const FiberLoop &) = delete;
    ~FiberLoop();

    // The loop whose fiber is running on this thread, if one is.
    static FiberLoop *current();

    // Adds a fiber that runs `body` once the loop runs; false when no stack
    // could be had. A fiber may spawn others. `body` must not throw.
    bool spawn(std::function<void()> body);
    // Runs the fibers until every one of them has ended.
    void run();

    // From a fiber of this loop. Parks until `fd` is ready for `events`
    // (EPOLLIN, EPOLLOUT) or `deadline` passes. Ready at once when the
    // descriptor has not been seen drained since its last readiness.
    Woken wait(int fd, std::uint32_t events, std::optional<Clock::time_point> deadline);
    // A read or write found nothing more (EAGAIN, or fewer bytes than asked):
    // the next wait for `events` parks until the kernel reports readiness.
    void drained(int fd, std::uint32_t events);
    // Whether the kernel reported an error or hang-up on `fd` (or the loop
    // does not watch it): a connect that ended without one succeeded.
    bool faulted(int fd) const;
    // The descriptor is about to be closed; its number may come back as
    // another socket.
    void forget(int fd);
    // Parks until `when` (forever when absent) or until the loop is
    // notified; TimedOut when the time came.
    Woken sleep_until(std::optional<Clock::time_point> when);

    // From any thread: every sleeping fiber runs again (Interrupted).
    void notify();

private:
    struct Impl;
    explicit FiberLoop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov_sdk_client::detail
