// Opens the instances a scan resolves side by side, so that silent or
// unreachable devices cost about one timeout together, not one each; the
// devices come out in the order they were opened. The opening (and whatever
// the caller does with a device right after) runs as fibers on one thread
// of the queue's own (see fiber_loop.hpp), at most `width` at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fiber_loop.hpp"
#include "ov_sdk_client/client.hpp"

namespace ov_sdk_client::detail {

class ConnectQueue {
public:
    // `connect` runs on the queue's fibers, several taking turns on one
    // thread; its result is kept when it holds a device. It waits only in
    // the connection's reads, writes and connects, which let the others run.
    using Connect = std::function<std::optional<Device>(const ResolvedInstance &)>;

    ConnectQueue(Connect connect, std::size_t width);
    ConnectQueue(const ConnectQueue &) = delete;
    ConnectQueue &operator=(const ConnectQueue &) = delete;
    ~ConnectQueue();

    // Called from one thread. Starts the queue's thread with the first
    // instance; when it cannot be started, or when called from a fiber
    // already, connects right here.
    void add(ResolvedInstance instance);
    // Queues an instance for finish(), which opens what is queued on the
    // calling thread when add() started no thread: a list known whole
    // costs no thread, and its memory comes from that thread's arena.
    void defer(ResolvedInstance instance);
    // Room for this many instances in all, when their number is known.
    void reserve(std::size_t instances);
    // Waits until every added instance has been handled; the devices in the
    // order they were opened (their first requests sent), which is not the
    // order their instances were added where an earlier one took longer to
    // connect.
    std::vector<Device> finish();

private:
    void run();
    void work();
    // Takes the next job, or nothing once the queue is closed and empty.
    std::optional<std::pair<std::size_t, ResolvedInstance>> take();
    void connect_here(std::size_t slot, const ResolvedInstance &instance);

    Connect connect_;
    std::size_t width_;
    std::mutex mutex_;
    std::deque<std::pair<std::size_t, ResolvedInstance>> jobs_;  // guarded by mutex_
    std::vector<std::optional<Device>> results_;                 // guarded by mutex_
    bool closed_ = false;                                        // guarded by mutex_
    std::unique_ptr<FiberLoop> loop_;  // set before the thread starts
    std::thread thread_;               // touched by the adding thread only
    bool inline_ = false;              // no thread: every job connects in add()
};

}  // namespace ov_sdk_client::detail
