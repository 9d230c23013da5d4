// The fleet runner's worker pool: a shared next-job counter and up to
// `parallel` threads taking jobs from it.
#include "ov_sdk_client/fleet.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "firmware_file.hpp"

namespace ov_sdk_client {

void run_bounded(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)> &job) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const std::size_t threads = std::min(count, std::max<std::size_t>(parallel, 1));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // the threads there are share the work
        }
    }
    work();  // the calling thread is one of the workers
    for (std::thread &worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

namespace {

// One device's view of the fleet observer.
class DeviceCallbacks final : public FirmwareUpdateCallbacks {
public:
    DeviceCallbacks(FleetUpdateCallbacks &fleet, std::size_t device) : fleet_(fleet), device_(device) {}
    void update_started(std::uint64_t total) override { fleet_.update_started(device_, total); }
    void update_progress(std::uint64_t sent) override { fleet_.update_progress(device_, sent); }
    void start_finalizing() override { fleet_.start_finalizing(device_); }
    void update_finished(FirmwareUpdateResult result) override { fleet_.update_finished(device_, result); }

private:
    FleetUpdateCallbacks &fleet_;
    std::size_t device_;
};

}  // namespace

std::vector<std::expected<void, Error>> update_firmware_on_fleet(std::span<const Device *const> devices,
                                                                 std::span<const std::uint8_t> image,
                                                                 std::size_t parallel,
                                                                 FleetUpdateCallbacks &callbacks,
                                                                 const CancelToken *cancel) {
    return run_on_fleet(devices, parallel, [&](const Device &device, std::size_t i) {
        DeviceCallbacks one(callbacks, i);
        auto updated = device.update_firmware_from_blob(image, one, cancel);
        if (!updated) callbacks.update_failed(i, updated.error());
        return updated;
    });
}

std::expected<std::vector<std::expected<void, Error>>, Error> update_firmware_on_fleet_from_path(
    std::span<const Device *const> devices, std::string_view path, std::size_t parallel,
    FleetUpdateCallbacks &callbacks, const CancelToken *cancel) {
    auto image = detail::read_firmware_file(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return update_firmware_on_fleet(devices, image->view(), parallel, callbacks, cancel);
}

}  // namespace ov_sdk_client
