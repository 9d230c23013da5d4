// The thread that watches a simulator's listeners: epoll readiness
// callbacks, one-shot timers, and calls posted from other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ov_device_sim {

class EventLoop {
public:
    using Handler = std::function<void(std::uint32_t events)>;
    using Token = std::uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

    std::expected<void, std::string> start();
    // Runs the calls still queued, then joins the thread. Idempotent.
    void stop();

    // Runs `task` on the loop thread and waits for it; runs it on the
    // calling thread (serialised with other such calls) while the loop is
    // not running, and directly when called from the loop thread.
    void call(const std::function<void()> &task);

    // Only from tasks and handlers (the loop thread, or a call while stopped).
    Token watch(int fd, std::uint32_t events, Handler handler);
    // Changes the watched events; costs nothing when they stay the same.
    void modify(Token token, std::uint32_t events);
    // Stops watching; the descriptor stays open for the caller to close.
    void unwatch(Token token);
    Token add_timer(std::chrono::milliseconds delay, std::function<void()> fire);
    void cancel_timer(Token token);

private:
    struct Watch {
        int fd;
        std::uint32_t events; // as the kernel has them
        Handler handler;
    };
    using Clock = std::chrono::steady_clock;

    void run();
    void drop_unwatched();
    void fire_due_timers();
    int wait_timeout_ms() const;
    void wake();

    int epoll_fd_ = -1;
    int wake_fd_ = -1;

    // Held by the loop thread while it works (not while it waits), and by
    // calls run on their caller's thread while the loop is stopped.
    std::mutex loop_mutex_;
    std::unordered_map<Token, Watch> watches_;
    std::vector<Token> unwatched_;
    std::map<std::pair<Clock::time_point, Token>, std::function<void()>> timers_;
    std::unordered_map<Token, Clock::time_point> timer_deadlines_;
    Token next_token_ = 1;

    // Guards the queue and the run flags.
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stop_requested_ = false;
    std::thread thread_;
};

} // namespace ov_device_sim
