// One operation over many devices at once: the fleet runner. Each device's
// operation runs on a worker thread, at most `parallel` at a time; one
// device's failure never stops the others; the results come back in the
// devices' order, one per device.
//
// Thread safety: the operation runs for different devices on different
// threads at once; whatever it shares must be safe for that. Each device is
// used by one worker only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/firmware.hpp"

namespace ov_sdk_client {

// Runs job(0) … job(count - 1), at most `parallel` at a time (0 counts as
// 1), and returns once all have ended. When no worker thread can be started,
// the jobs run on the calling thread. An exception a job throws ends only
// that job; the first one is thrown again here once every job has ended.
void run_bounded(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)> &job);

namespace detail {
// run_bounded on fibers of one loop on the calling thread (see the library's
// fiber_loop.hpp): for jobs that wait only on device connections, and on
// nothing else that blocks a thread.
void run_bounded_on_fibers(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)> &job);

// operation(device, position) for every device through `run` (run_bounded
// or run_bounded_on_fibers); results in device order.
template <class Run, class Operation>
auto run_on_devices(Run &&run, std::span<const Device *const> devices, std::size_t parallel, Operation &&operation)
    -> std::vector<std::invoke_result_t<Operation &, const Device &, std::size_t>> {
    using Result = std::invoke_result_t<Operation &, const Device &, std::size_t>;
    std::vector<std::optional<Result>> slots(devices.size());
    run(devices.size(), parallel, [&](std::size_t i) { slots[i].emplace(operation(*devices[i], i)); });
    std::vector<Result> results;
    results.reserve(slots.size());
    for (auto &slot : slots) results.push_back(std::move(*slot));
    return results;
}
}  // namespace detail

// operation(device, position) for every device; results in device order.
template <class Operation>
auto run_on_fleet(std::span<const Device *const> devices, std::size_t parallel, Operation &&operation) {
    return detail::run_on_devices(run_bounded, devices, parallel, std::forward<Operation>(operation));
}

// A firmware update observer for a fleet: the same events as
// FirmwareUpdateCallbacks, each with the position of the device it belongs
// to. Called on the thread that runs the update, one call at a time, between
// the devices' exchanges (they are fibers of that thread): a callback that
// blocks holds back every device's transfer meanwhile.
class FleetUpdateCallbacks {
public:
    virtual ~FleetUpdateCallbacks() = default;
    virtual void update_started(std::size_t device, std::uint64_t total_bytes) = 0;
    virtual void update_progress(std::size_t device, std::uint64_t bytes_sent) = 0;
    virtual void start_finalizing(std::size_t device) = 0;
    virtual void update_finished(std::size_t device, FirmwareUpdateResult result) = 0;
    // The device's update ended in `error`, whatever the stage: also where
    // update_finished never came (a lost connection, a timeout, a cancelled
    // transfer) or came first (a refused chunk, a failed finalize).
    virtual void update_failed(std::size_t /*device*/, const Error & /*error*/) {}
};

// The same image to every device, at most `parallel` at a time, all on the
// calling thread (fibers, see above). Once
// `cancel` is set no further device is started (those fail with Cancelled
// untouched) and the running transfers stop as Device::update_firmware_from_blob
// says.
std::vector<std::expected<void, Error>> update_firmware_on_fleet(std::span<const Device *const> devices,
                                                                 std::span<const std::uint8_t> image,
                                                                 std::size_t parallel,
                                                                 FleetUpdateCallbacks &callbacks,
                                                                 const CancelToken *cancel = nullptr);

// The image read once from the file at `path` (as update_firmware_from_path
// reads it; a file that cannot be read fails the whole call before any
// device is touched), then update_firmware_on_fleet.
std::expected<std::vector<std::expected<void, Error>>, Error> update_firmware_on_fleet_from_path(
    std::span<const Device *const> devices, std::string_view path, std::size_t parallel,
    FleetUpdateCallbacks &callbacks, const CancelToken *cancel = nullptr);

}  // namespace ov_sdk_client
