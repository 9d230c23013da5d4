// The simulator's connection threads: a thread whose job ended takes the
// next one, and only a bounded number wait.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "thread_cache.hpp"

namespace {

using namespace std::chrono_literals;

// Kernel thread ids: unlike std::thread::id they are not reused at once.
long kernel_thread_id() { return syscall(SYS_gettid); }

// Jobs that record the thread they ran on, and can be held until released.
class Jobs {
public:
    ov_device_sim::ThreadCache::Job job() {
        return [this] {
            std::unique_lock lock(mutex_);
            threads_.push_back(kernel_thread_id());
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            ++ended_;
            changed_.notify_all();
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits (bounded) until `count` jobs have started or ended.
    bool started(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return threads_.size() >= count; });
    }
    bool ended(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return ended_ >= count; });
    }
    std::vector<long> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<long> threads_;
    std::size_t ended_ = 0;
    bool held_ = false;
};

std::size_t distinct(const std::vector<long> &ids) { return std::set<long>(ids.begin(), ids.end()).size(); }

TEST(ThreadCache, ConnectionAfterConnectionIsServedByTheSameFewThreads) {
    ov_device_sim::ThreadCache cache(4);
    Jobs jobs;
    constexpr std::size_t kJobs = 40;
    for (std::size_t i = 1; i <= kJobs; ++i) {
        ASSERT_TRUE(cache.run(jobs.job()));
        ASSERT_TRUE(jobs.ended(i));
        // The ended job's thread gets a moment to wait for the next one.
        std::this_thread::sleep_for(2ms);
    }
    // A thread per job would give 40 ids; on a busy machine a thread may now
    // and then not be back in time.
    EXPECT_LE(distinct(jobs.threads()), kJobs / 4);
}

TEST(ThreadCache, JobsRunSideBySideAndOnlySoManyThreadsStayWaiting) {
    ov_device_sim::ThreadCache cache(2);
    Jobs jobs;
    constexpr std::size_t kBatch = 6;
    jobs.hold();
    for (std::size_t i = 0; i < kBatch; ++i) ASSERT_TRUE(cache.run(jobs.job()));
    // Every held job runs at once, each on a thread of its own.
    ASSERT_TRUE(jobs.started(kBatch));
    EXPECT_EQ(distinct(jobs.threads()), kBatch);
    jobs.release();
    ASSERT_TRUE(jobs.ended(kBatch));
    // Time for every thread to settle: waiting, or ended.
    std::this_thread::sleep_for(200ms);

    // Of the six, at most two waited for more work.
    const auto first = jobs.threads();
    jobs.hold();
    for (std::size_t i = 0; i < kBatch; ++i) ASSERT_TRUE(cache.run(jobs.job()));
    ASSERT_TRUE(jobs.started(2 * kBatch));
    const auto all = jobs.threads();
    const std::set<long> old(first.begin(), first.end());
    std::size_t reused = 0;
    for (std::size_t i = kBatch; i < all.size(); ++i) reused += old.count(all[i]);
    EXPECT_LE(reused, 2U);
    EXPECT_EQ(distinct({all.begin() + kBatch, all.end()}), kBatch);
    jobs.release();
    ASSERT_TRUE(jobs.ended(2 * kBatch));
}

}  // namespace
