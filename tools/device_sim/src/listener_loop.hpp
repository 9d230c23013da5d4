// The one thread a fleet shares to wait for connections on its devices'
// listening sockets; it hands each ready listener to the device's server.
// Connections are served on threads of their own (see DeviceServer).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov_device_sim {

class ListenerLoop {
public:
    // Runs on the loop thread when connections wait on the listener.
    using Ready = std::function<void()>;
    using Id = std::uint64_t;

    ListenerLoop();
    ~ListenerLoop();
    ListenerLoop(const ListenerLoop &) = delete;
    ListenerLoop &operator=(const ListenerLoop &) = delete;

    // Start and stop come from one thread at a time; stop is idempotent.
    std::expected<void, std::string> start();
    void stop();

    // Runs `task` on the calling thread while the loop thread is between two
    // waits, so that the task may change the listeners and whatever their
    // ready callbacks touch. Never from a ready callback.
    void call(const std::function<void()> &task);

    // Only from a task or a ready callback.
    std::expected<Id, std::string> watch(int fd, Ready ready);
    // The descriptor stays open for the caller to close.
    void unwatch(Id id);
    // Ignores the listener for a while: when the process is out of
    // descriptors, a waiting connection cannot be taken and would otherwise
    // wake the loop again at once.
    void pause(Id id, std::chrono::milliseconds pause);

private:
    using Clock = std::chrono::steady_clock;
    struct Listener {
        int fd;
        Ready ready;
    };

    void run();
    int wait_timeout_ms() const;
    void resume_due();
    void wake();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;
    std::string setup_error_;  // why the two descriptors are not usable
    // Held by the loop thread except while it waits, and by calls.
    std::mutex mutex_;
    std::atomic<int> callers_{0};  // calls waiting for the mutex
    std::condition_variable call_done_;
    std::unordered_map<Id, Listener> listeners_;
    std::vector<std::pair<Clock::time_point, Id>> paused_;
    Id next_id_ = 1;  // 0 stands for the wake descriptor
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ov_device_sim
