// The fleet runner: a shared next-job counter and up to `parallel` workers
// taking jobs from it: threads for any caller's jobs, fibers of one thread
// for a firmware update's, which wait only on their connections.
#include "ov_sdk_client/fleet.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "fiber_loop.hpp"
#include "firmware_file.hpp"

namespace ov_sdk_client {

namespace {

// The jobs of run_bounded and a way to run `workers` of them at once.
struct Jobs {
    Jobs(std::size_t n, const std::function<void(std::size_t)> &j) : count(n), job(j) {}

    std::size_t count;
    const std::function<void(std::size_t)> &job;
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;

    void work() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    }
    void rethrow() const {
        if (failure) std::rethrow_exception(failure);
    }
};

void on_threads(Jobs &jobs, std::size_t threads) {
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back([&jobs] { jobs.work(); });
        } catch (const std::system_error &) {
            break;  // the threads there are share the work
        }
    }
    jobs.work();  // the calling thread is one of the workers
    for (std::thread &worker : workers) worker.join();
}

// Fibers of one loop on the calling thread; threads when no loop can be
// had. Already on a fiber, the jobs run one after another on it.
void on_fibers(Jobs &jobs, std::size_t workers) {
    if (detail::FiberLoop::current()) return jobs.work();
    auto loop = detail::FiberLoop::create();
    if (!loop) return on_threads(jobs, workers);
    std::size_t spawned = 0;
    while (spawned < workers && loop->spawn([&jobs] { jobs.work(); })) ++spawned;
    if (spawned == 0) return jobs.work();
    loop->run();
}

std::size_t workers_for(std::size_t count, std::size_t parallel) {
    return std::min(count, std::max<std::size_t>(parallel, 1));
}

}  // namespace

void run_bounded(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)> &job) {
    Jobs jobs(count, job);
    on_threads(jobs, workers_for(count, parallel));
    jobs.rethrow();
}

namespace detail {

void run_bounded_on_fibers(std::size_t count, std::size_t parallel, const std::function<void(std::size_t)> &job) {
    Jobs jobs(count, job);
    on_fibers(jobs, workers_for(count, parallel));
    jobs.rethrow();
}

}  // namespace detail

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
    return detail::run_on_devices(detail::run_bounded_on_fibers, devices, parallel,
                                  [&](const Device &device, std::size_t i) {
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
