// Opens the instances a scan resolves on a bounded set of threads, so that
// silent or unreachable devices cost about one timeout together, not one
// each; the devices come out in the order they were opened.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ov_sdk_client/client.hpp"

namespace ov_sdk_client::detail {

class ConnectQueue {
public:
    // `connect` runs on the queue's threads, several at once; its result is
    // kept when it holds a device.
    using Connect = std::function<std::optional<Device>(const ResolvedInstance &)>;

    ConnectQueue(Connect connect, std::size_t max_threads);
    ConnectQueue(const ConnectQueue &) = delete;
    ConnectQueue &operator=(const ConnectQueue &) = delete;
    ~ConnectQueue();

    // Called from one thread. Starts a thread when none is idle and the bound
    // allows; when no thread can be started at all, connects right here.
    void add(ResolvedInstance instance);
    // Waits until every added instance has been handled; the devices in the
    // order they were opened (their first requests sent), which is not the
    // order their instances were added where an earlier one took longer to
    // connect.
    std::vector<Device> finish();

private:
    void work();
    // Takes the next job, or nothing once the queue is closed and empty.
    std::optional<std::pair<std::size_t, ResolvedInstance>> take();

    Connect connect_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::size_t, ResolvedInstance>> jobs_;  // guarded by mutex_
    std::vector<std::optional<Device>> results_;                 // guarded by mutex_
    std::size_t idle_ = 0;                                       // guarded by mutex_
    bool closed_ = false;                                        // guarded by mutex_
    std::vector<std::thread> threads_;  // touched by the adding thread only
};

}  // namespace ov_sdk_client::detail
