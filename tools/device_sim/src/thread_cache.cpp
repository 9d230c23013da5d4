/*
 * Runs jobs on threads that, after finishing one, wait to take a later job instead of ending, with
 * at most `max_idle` threads waiting. run() queues a job in handed_ for a waiting thread or starts
 * a new thread for it. A thread that does not wait records its id in ended_, and the next run()
 * joins it. The destructor wakes the waiting threads and joins every thread left.
 */
#include "thread_cache.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ov_device_sim {

ThreadCache::ThreadCache(std::size_t max_idle) : max_idle_(max_idle) {}

ThreadCache::~ThreadCache() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    std::vector<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

bool ThreadCache::run(Job job) {
    std::unique_lock lock(mutex_);
    join_ended(lock);
    // Jobs already handed over count against the waiting threads: each
    // waiting thread takes one.
    if (handed_.size() < idle_) {
        handed_.push_back(std::move(job));
        wake_.notify_one();
        return true;
    }
    try {
        threads_.emplace_back([this, first = std::move(job)]() mutable { work(std::move(first)); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void ThreadCache::work(Job job) {
    for (;;) {
        job();
        job = nullptr;
        std::unique_lock lock(mutex_);
        // Threads beyond `max_idle` end instead of waiting.
        if (stopping_ || idle_ >= max_idle_) {
            ended_.push_back(std::this_thread::get_id());
            return;
        }
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !handed_.empty(); });
        --idle_;
        if (handed_.empty()) {
            // Stopping; the destructor joins this thread.
            return;
        }
        job = std::move(handed_.front());
        handed_.pop_front();
    }
}

void ThreadCache::join_ended(std::unique_lock<std::mutex> &lock) {
    if (ended_.empty()) {
        return;
    }
    std::vector<std::thread> ended;
    for (std::thread::id id : ended_) {
        auto found = std::find_if(threads_.begin(), threads_.end(),
                                  [id](const std::thread &thread) { return thread.get_id() == id; });
        if (found != threads_.end()) {
            ended.push_back(std::move(*found));
            threads_.erase(found);
        }
    }
    ended_.clear();
    // Joins outside the lock, so other callers of run() are not held up meanwhile.
    lock.unlock();
    for (std::thread &thread : ended) {
        thread.join();
    }
    lock.lock();
}

}  // namespace ov_device_sim
