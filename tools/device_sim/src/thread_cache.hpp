// Threads that serve one connection after another. A connection is served
// by a thread of its own; starting and ending a thread costs more than the
// whole connection of a short client (a few requests), and the fleet's one
// listener thread would start them one after another. A thread whose
// connection ended waits here for the next one instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ov_device_sim {

class ThreadCache {
public:
    using Job = std::function<void()>;

    // At most `max_idle` threads wait for work; one more ending its job
    // ends itself.
    explicit ThreadCache(std::size_t max_idle);
    // Waits for every thread. Jobs still running must be about to end: their
    // owners end them first.
    ~ThreadCache();
    ThreadCache(const ThreadCache &) = delete;
    ThreadCache &operator=(const ThreadCache &) = delete;

    // Runs `job` on a waiting thread, or on a new one; false when no thread
    // could be started (the job is not run).
    bool run(Job job);

private:
    void work(Job job);
    // Joins the threads that ended themselves. Under mutex_, which it
    // releases while joining.
    void join_ended(std::unique_lock<std::mutex> &lock);

    const std::size_t max_idle_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> handed_;  // jobs no waiting thread has taken yet
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_;  // threads that left work()
};

}  // namespace ov_device_sim
