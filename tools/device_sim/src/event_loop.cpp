// epoll-based loop: readiness handlers run on the loop thread; other threads
// reach the loop's state only through call().
#include "event_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>

namespace ov_device_sim {
namespace {

// Records, per thread, which loop the thread is currently acting for. run() sets it on the loop
// thread, and call() sets it while running a task inline on a stopped loop, so that a nested
// call() runs directly instead of queueing work and waiting on itself.
thread_local const EventLoop *current_loop = nullptr;
// next_token_ starts at 1, so no watch or timer ever gets this token, and run() can tell the
// eventfd's readiness apart from every watched descriptor.
constexpr EventLoop::Token wake_token = 0;

} // namespace

// Without both descriptors the loop can neither wait nor be woken, so failure aborts. The eventfd
// is registered under wake_token so that wake() can interrupt epoll_wait.
EventLoop::EventLoop() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
        fmt::print(stderr, "device simulator: cannot create its event loop: {}\n", std::strerror(errno));
        std::abort();
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_token;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
}

// Stopping first joins the thread, so nothing is still waiting on the descriptors when they are
// closed.
EventLoop::~EventLoop() {
    stop();
    close(wake_fd_);
    close(epoll_fd_);
}

// running_ is set under queue_mutex_ before the thread exists, so a call() from then on queues its
// task for the thread instead of running it inline. If the thread cannot be created, the flag is
// reset.
std::expected<void, std::string> EventLoop::start() {
    std::lock_guard lock(queue_mutex_);
    if (running_) {
        return {};
    }
    running_ = true;
    stop_requested_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        running_ = false;
        return std::unexpected(fmt::format("cannot start the serving thread: {}", error.what()));
    }
    return {};
}

// Only the request is made here. The loop thread sees it after its current turn, runs the tasks
// queued so far, clears running_ and exits; join waits for all of that.
void EventLoop::stop() {
    {
        std::lock_guard lock(queue_mutex_);
        if (!running_) {
            return;
        }
        stop_requested_ = true;
    }
    wake();
    thread_.join();
}

// Adding 1 to the eventfd counter makes it readable, which returns epoll_wait in run().
void EventLoop::wake() {
    std::uint64_t one = 1;
    // A full counter still wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
}

// The queued lambda captures task and done by reference, which is valid only because this caller
// blocks on the future until the loop thread has run it. When the loop is stopped, drop_unwatched
// runs right after the task, because no run() turn is coming to do it.
void EventLoop::call(const std::function<void()> &task) {
    if (current_loop == this) {
        task();
        return;
    }
    std::promise<void> done;
    {
        std::unique_lock lock(queue_mutex_);
        if (running_) {
            queue_.emplace_back([&] {
                task();
                done.set_value();
            });
        } else {
            lock.unlock();
            std::lock_guard loop_lock(loop_mutex_);
            current_loop = this;
            task();
            drop_unwatched();
            current_loop = nullptr;
            return;
        }
    }
    wake();
    done.get_future().wait();
}

// epoll carries the token, not the descriptor. An event for a token whose watch has since been
// unwatched finds an entry with fd -1, or no entry, and is skipped.
EventLoop::Token EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
    Token token = next_token_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    watches_.emplace(token, Watch{fd, events, std::move(handler)});
    return token;
}

void EventLoop::modify(Token token, std::uint32_t events) {
    auto it = watches_.find(token);
    // Only a change is worth a system call.
    if (it == watches_.end() || it->second.fd < 0 || it->second.events == events) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second.fd, &event) == 0) {
        it->second.events = events;
    }
}

// The entry stays, marked with fd -1, until drop_unwatched. The handler's std::function is then
// not destroyed while it may still be executing, and events for this token later in the same batch
// are ignored.
void EventLoop::unwatch(Token token) {
    auto it = watches_.find(token);
    if (it == watches_.end() || it->second.fd < 0) {
        return;
    }
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    // The handler may be the one running now: it is dropped after dispatch.
    it->second.fd = -1;
    unwatched_.push_back(token);
}

// Keying by (deadline, token) keeps timers with equal deadlines distinct and fires them in token
// order. timer_deadlines_ maps a token back to its key for cancel_timer.
EventLoop::Token EventLoop::add_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
    Token token = next_token_++;
    auto deadline = Clock::now() + delay;
    timers_.emplace(std::pair{deadline, token}, std::move(fire));
    timer_deadlines_.emplace(token, deadline);
    return token;
}

// A timer that has already fired was removed from timer_deadlines_ before its callback ran, so
// cancelling it then does nothing.
void EventLoop::cancel_timer(Token token) {
    auto it = timer_deadlines_.find(token);
    if (it == timer_deadlines_.end()) {
        return;
    }
    timers_.erase(std::pair{it->second, token});
    timer_deadlines_.erase(it);
}

// Returns -1 (wait with no limit) when there are no timers. Rounding up keeps the wait from ending
// before the deadline: 1.2 ms left gives 2, and a deadline already past gives 0. Waits are capped
// at 60 seconds.
int EventLoop::wait_timeout_ms() const {
    if (timers_.empty()) {
        return -1;
    }
    auto left = timers_.begin()->first.first - Clock::now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

// Each node is extracted before its callback runs, so the callback may add or cancel timers
// safely. now is read once, so a timer added during firing with a later deadline waits for the
// next turn.
void EventLoop::fire_due_timers() {
    if (timers_.empty()) {
        return;
    }
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        auto node = timers_.extract(timers_.begin());
        timer_deadlines_.erase(node.key().second);
        node.mapped()();
    }
}

void EventLoop::drop_unwatched() {
    for (Token token : unwatched_) {
        watches_.erase(token);
    }
    unwatched_.clear();
}

// loop_mutex_ is released only around epoll_wait. Work on watches and timers therefore never
// overlaps with a call() running inline once running_ has been cleared.
void EventLoop::run() {
    current_loop = this;
    std::array<epoll_event, 128> events{};
    // Kept across turns, so that taking the posted calls allocates nothing.
    std::deque<std::function<void()>> tasks;
    std::unique_lock loop_lock(loop_mutex_);
    for (;;) {
        int timeout = wait_timeout_ms();
        loop_lock.unlock();
        int ready = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
        loop_lock.lock();
        for (int i = 0; i < ready; ++i) {
            Token token = events[static_cast<std::size_t>(i)].data.u64;
            // Reading the eventfd resets its counter, however many wakes piled up, so it stops
            // reporting readable.
            if (token == wake_token) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
                continue;
            }
            auto it = watches_.find(token);
            if (it != watches_.end() && it->second.fd >= 0) {
                it->second.handler(events[static_cast<std::size_t>(i)].events);
            }
        }
        drop_unwatched();
        fire_due_timers();

        bool stopping = false;
        {
            // Taking the queue and clearing running_ under the same lock means each task queued
            // while the loop ran is in this batch. Any later call() runs inline instead of waiting
            // on a thread that is about to exit.
            std::lock_guard lock(queue_mutex_);
            tasks.swap(queue_);
            stopping = stop_requested_;
            if (stopping) {
                running_ = false;
            }
        }
        for (auto &task : tasks) {
            task();
        }
        tasks.clear();
        // Tasks may unwatch too, so the entries they drop are erased here as well.
        drop_unwatched();
        if (stopping) {
            break;
        }
    }
    current_loop = nullptr;
}

} // namespace ov_device_sim
