// Workers are fibers, started with the queue's thread: `width` of them
// cost a guarded stack each (memory only as it is touched) and no thread.
// A worker with nothing to do sleeps until add() or finish() notifies the
// loop.
#include "connect_queue.hpp"

#include <algorithm>
#include <system_error>

namespace ov_sdk_client::detail {

ConnectQueue::ConnectQueue(Connect connect, std::size_t width)
    : connect_(std::move(connect)), width_(std::max<std::size_t>(width, 1)) {}

ConnectQueue::~ConnectQueue() { (void)finish(); }

void ConnectQueue::connect_here(std::size_t slot, const ResolvedInstance &instance) {
    auto device = connect_(instance);
    std::lock_guard lock(mutex_);
    results_[slot] = std::move(device);
}

void ConnectQueue::add(ResolvedInstance instance) {
    std::unique_lock lock(mutex_);
    const std::size_t slot = results_.size();
    results_.emplace_back();
    // Within a fiber (a watcher's device opening its address), this fiber
    // is the side-by-side already.
    if (inline_ || FiberLoop::current() != nullptr) {
        lock.unlock();
        connect_here(slot, instance);
        return;
    }
    jobs_.emplace_back(slot, std::move(instance));
    lock.unlock();
    if (thread_.joinable()) {
        loop_->notify();
        return;
    }
    loop_ = FiberLoop::create();
    if (loop_) {
        try {
            thread_ = std::thread([this] { run(); });
            return;
        } catch (const std::system_error &) {
        }
    }
    // Out of threads or descriptors: this thread connects, now and later.
    inline_ = true;
    while (auto job = take()) connect_here(job->first, job->second);
}

void ConnectQueue::reserve(std::size_t instances) {
    std::lock_guard lock(mutex_);
    results_.reserve(instances);
}

void ConnectQueue::defer(ResolvedInstance instance) {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(results_.size(), std::move(instance));
    results_.emplace_back();
}

void ConnectQueue::run() {
    std::size_t workers = width_;
    {
        // A list known whole needs no more workers than it has instances.
        std::lock_guard lock(mutex_);
        if (closed_) workers = std::min(workers, jobs_.size());
    }
    for (std::size_t i = 0; i < workers; ++i)
        if (!loop_->spawn([this] { work(); }) && i == 0) {
            // Not even one stack: connect on this thread, one by one.
            while (auto job = take()) connect_here(job->first, job->second);
            return;
        }
    loop_->run();
}

std::optional<std::pair<std::size_t, ResolvedInstance>> ConnectQueue::take() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ConnectQueue::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (jobs_.empty()) {
            if (closed_) return;
            lock.unlock();
            (void)loop_->sleep_until(std::nullopt);
            continue;
        }
        auto [slot, instance] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        connect_here(slot, instance);
    }
}

std::vector<Device> ConnectQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    if (thread_.joinable()) {
        loop_->notify();
        thread_.join();
    } else if (!inline_ && FiberLoop::current() == nullptr && !jobs_.empty()) {
        // Deferred instances: the fibers run here.
        loop_ = FiberLoop::create();
        if (loop_)
            run();
        else
            inline_ = true;
    }
    // Within a fiber, or without a loop: one by one, right here.
    while (auto job = take()) connect_here(job->first, job->second);
    std::vector<Device> devices;
    std::lock_guard lock(mutex_);
    devices.reserve(results_.size());
    for (auto &result : results_)
        if (result) devices.push_back(std::move(*result));
    results_.clear();
    std::ranges::sort(devices, {}, &Device::open_order);
    return devices;
}

}  // namespace ov_sdk_client::detail
