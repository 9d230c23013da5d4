// epoll over the fleet's listeners and one eventfd that ends the wait for
// stop. Ready callbacks run under the loop's mutex, which calls take too.
#include "listener_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace ov_device_sim {
namespace {

// Tags wake-descriptor events in epoll; listener ids start at 1, so they never collide with it.
constexpr ListenerLoop::Id kWakeId = 0;

}  // namespace

// Setup failures are not thrown but kept in setup_error_ and reported by start().
ListenerLoop::ListenerLoop()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
        setup_error_ = std::strerror(errno);
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
        setup_error_ = std::strerror(errno);
    }
}

// stop() joins the loop thread first, so the thread never waits on a descriptor that has been
// closed.
ListenerLoop::~ListenerLoop() {
    stop();
    close(wake_fd_);
    close(epoll_fd_);
}

std::expected<void, std::string> ListenerLoop::start() {
    std::lock_guard lock(mutex_);
    if (!setup_error_.empty()) {
        return std::unexpected(fmt::format("cannot set up waiting for connections: {}", setup_error_));
    }
    // A second start while the thread runs succeeds without doing anything.
    if (thread_.joinable()) {
        return {};
    }
    stopping_ = false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        return std::unexpected(fmt::format("cannot start the listening thread: {}", error.what()));
    }
    return {};
}

// stopping_ is set under the mutex through call(), and the loop reads it at its next check. The
// thread is woken and joined outside the mutex because the loop needs the mutex to finish its
// pass.
void ListenerLoop::stop() {
    bool running = false;
    call([&] {
        running = thread_.joinable();
        stopping_ = true;
    });
    if (running) {
        wake();
        thread_.join();
    }
}

void ListenerLoop::wake() {
    std::uint64_t one = 1;
    // A full counter still wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
}

// callers_ is raised before locking, so the loop, once back from epoll_wait, gives way until no
// caller waits. The notify then releases the loop's wait on call_done_.
void ListenerLoop::call(const std::function<void()> &task) {
    ++callers_;
    {
        std::lock_guard lock(mutex_);
        --callers_;
        task();
    }
    call_done_.notify_one();
}

std::expected<ListenerLoop::Id, std::string> ListenerLoop::watch(int fd, Ready ready) {
    const Id id = next_id_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        return std::unexpected(fmt::format("cannot watch the listener: {}", std::strerror(errno)));
    }
    listeners_.emplace(id, Listener{fd, std::move(ready)});
    return id;
}

void ListenerLoop::unwatch(Id id) {
    // An event already taken for it finds no listener: ids are never reused.
    if (auto it = listeners_.find(id); it != listeners_.end()) {
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        listeners_.erase(it);
    }
}

// Modifying the registration with no events stops reports while keeping the descriptor registered.
// A resume time is kept only if that change succeeded.
void ListenerLoop::pause(Id id, std::chrono::milliseconds pause) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) {
        return;
    }
    epoll_event event{};
    event.data.u64 = id;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second.fd, &event) == 0) {
        paused_.emplace_back(Clock::now() + pause, id);
    }
}

// If the earliest resume is 2.3 ms away, the wait is 3 ms. One already due gives 0, and the wait
// is capped at 60 s. With nothing paused, -1 waits until an event or a wake.
int ListenerLoop::wait_timeout_ms() const {
    if (paused_.empty()) {
        return -1;
    }
    const auto earliest = std::ranges::min(paused_).first;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void ListenerLoop::resume_due() {
    const auto now = Clock::now();
    // Entries are dropped once due, and listeners unwatched meanwhile are skipped without touching
    // epoll.
    std::erase_if(paused_, [&](const std::pair<Clock::time_point, Id> &paused) {
        if (paused.first > now) {
            return false;
        }
        if (auto it = listeners_.find(paused.second); it != listeners_.end()) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = paused.second;
            epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second.fd, &event);
        }
        return true;
    });
}

void ListenerLoop::run() {
    std::array<epoll_event, 64> events{};
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const int timeout = wait_timeout_ms();
        lock.unlock();
        // At most 64 events per wait; the rest are reported again by the next, level-triggered
        // wait.
        const int ready = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
        lock.lock();
        // Calls waiting for the mutex go first, however busy the listeners.
        call_done_.wait(lock, [this] { return callers_.load() == 0; });
        for (int i = 0; i < ready; ++i) {
            const Id id = events[static_cast<std::size_t>(i)].data.u64;
            if (id == kWakeId) {
                std::uint64_t count = 0;
                // Reading resets the counter, so epoll stops reporting the wake descriptor.
                [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
            } else if (auto it = listeners_.find(id); it != listeners_.end()) {
                it->second.ready();
            }
        }
        resume_due();
    }
}

}  // namespace ov_device_sim
