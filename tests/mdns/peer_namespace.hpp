// A thread that lives in a network namespace of its own, for tests that need
// a second host or a link set up differently from the test's own namespace.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace ov_mdns_test {

inline int sh(const std::string &command) { return std::system(command.c_str()); }

// A thread living in a network namespace of its own. Sockets, threads and
// commands started from it belong to that namespace.
class PeerNamespace {
public:
    PeerNamespace() {
        std::promise<pid_t> started;
        auto tid = started.get_future();
        thread_ = std::thread([this, &started] {
            started.set_value(unshare(CLONE_NEWNET) == 0 ? gettid() : -1);
            serve();
        });
        tid_ = tid.get();
    }
    ~PeerNamespace() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    pid_t tid() const { return tid_; }

    template <class F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([&task] { task(); });
        }
        ready_.notify_one();
        return result.get();
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return done_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    pid_t tid_ = -1;
    std::thread thread_;
};

}  // namespace ov_mdns_test
