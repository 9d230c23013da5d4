// A small pool, started lazily: a scan that finds three devices starts at
// most three threads, and one that finds none starts none.
#include "connect_queue.hpp"

#include <algorithm>
#include <system_error>

namespace ov_sdk_client::detail {

ConnectQueue::ConnectQueue(Connect connect, std::size_t max_threads)
    : connect_(std::move(connect)), max_threads_(max_threads) {}

ConnectQueue::~ConnectQueue() { (void)finish(); }

void ConnectQueue::add(ResolvedInstance instance) {
    std::unique_lock lock(mutex_);
    jobs_.emplace_back(results_.size(), std::move(instance));
    results_.emplace_back();
    // A waiting thread counts once until it has taken a job, however many
    // arrive meanwhile: a thread starts whenever the jobs waiting outnumber
    // the waiting threads. Counting only whether one waits would leave a
    // burst of instances resolved at once (a scan's usual case) to the one
    // thread that had just finished, one timeout after another.
    const bool start = jobs_.size() > idle_ && threads_.size() < max_threads_;
    lock.unlock();
    if (start) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Out of threads: the ones running will get to it; with none
            // running, this thread must.
            if (threads_.empty()) {
                while (auto job = take()) {
                    auto device = connect_(job->second);
                    std::lock_guard relock(mutex_);
                    results_[job->first] = std::move(device);
                }
                return;
            }
        }
    }
    wake_.notify_one();
}

std::optional<std::pair<std::size_t, ResolvedInstance>> ConnectQueue::take() {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ConnectQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;
        auto [slot, instance] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        auto device = connect_(instance);
        lock.lock();
        results_[slot] = std::move(device);
    }
}

std::vector<Device> ConnectQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
    for (auto &thread : threads_) thread.join();
    threads_.clear();
    std::vector<Device> devices;
    std::lock_guard lock(mutex_);
    for (auto &result : results_)
        if (result) devices.push_back(std::move(*result));
    results_.clear();
    std::ranges::sort(devices, {}, &Device::open_order);
    return devices;
}

}  // namespace ov_sdk_client::detail
