// The Simulator facade: a fleet of device models and servers sharing one
// listener loop, with lifecycle (start, stop, per-device restart) and test
// access.
#include "ov_device_sim/simulator.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "device_model.hpp"
#include "device_server.hpp"
#include "listener_loop.hpp"
#include "thread_cache.hpp"

namespace ov_device_sim {
namespace {

// Connection threads kept waiting for the next connection: enough for a
// client opening every device of a large fleet at once.
constexpr std::size_t kMaxIdleThreads = 512;

}  // namespace

// The model is declared before the server, which is built with a reference to it. Port and running
// are atomic because the getters read them without a loop call.
struct DeviceEntry {
    DeviceEntry(ListenerLoop &loop, ThreadCache &threads, DeviceSpec spec, std::size_t max_connections)
        : model(std::move(spec)), server(loop, threads, model, max_connections) {}

    DeviceModel model;
    DeviceServer server;
    std::atomic<std::uint16_t> port{0};
    std::atomic<bool> running{false};
};

struct Simulator::Impl {
    explicit Impl(std::size_t max_connections) : max_connections(max_connections) {}

    // An index past the fleet aborts the process. The returned reference stays valid after
    // unlocking because each entry lives behind a unique_ptr, which keeps its address when the
    // vector grows.
    DeviceEntry &entry(std::size_t device) const {
        std::lock_guard lock(mutex);
        if (device >= entries.size()) {
            fmt::print(stderr, "device simulator: no device {} in a fleet of {}\n", device, entries.size());
            std::abort();
        }
        return *entries[device];
    }

    // In a loop call: serve the device on its port, or the configured
    // one before it was ever bound.
    std::expected<void, std::string> listen(DeviceEntry &device) {
        DeviceSpec spec = device.model.spec();
        // A stored port of 0 means the device was never bound. After that, the bound port is
        // reused: a device configured with port 0 keeps the kernel's choice across restarts, and a
        // replacement spec's port is ignored.
        std::uint16_t port = device.port != 0 ? device.port.load() : spec.port;
        auto bound = device.server.listen(spec.address, port);
        if (!bound) {
            return std::unexpected(bound.error());
        }
        device.port = *bound;
        device.running = true;
        return {};
    }

    void close(DeviceEntry &device) {
        device.server.close_all();
        device.running = false;
    }

    const std::size_t max_connections;
    // Declared before the devices: their servers use both until they are gone.
    ThreadCache threads{kMaxIdleThreads};
    ListenerLoop loop;
    mutable std::mutex mutex;  // the entry list and the started flag
    std::vector<std::unique_ptr<DeviceEntry>> entries;
    bool started = false;
    std::mutex lifecycle;  // start and stop of the whole fleet
};

// Devices are built here, but none listens until start().
Simulator::Simulator(FleetSpec fleet) : impl_(std::make_unique<Impl>(fleet.max_connections_per_device)) {
    for (DeviceSpec &spec : fleet.devices) {
        impl_->entries.push_back(
            std::make_unique<DeviceEntry>(impl_->loop, impl_->threads, std::move(spec), impl_->max_connections));
    }
}

Simulator::~Simulator() { stop(); }

// The lifecycle mutex serialises whole starts and stops, including the binding done through the
// loop.
std::expected<void, std::string> Simulator::start() {
    std::lock_guard lifecycle(impl_->lifecycle);
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->started) {
            return {};
        }
    }
    if (auto started = impl_->loop.start(); !started) {
        return started;
    }
    std::expected<void, std::string> result;
    impl_->loop.call([&] {
        std::lock_guard lock(impl_->mutex);
        // Binding stops at the first failure, for example "device 3: ...". Every device is then
        // closed, those already bound included, so a failed start leaves nothing listening.
        for (std::size_t i = 0; i < impl_->entries.size() && result; ++i) {
            if (auto bound = impl_->listen(*impl_->entries[i]); !bound) {
                result = std::unexpected(fmt::format("device {}: {}", i, bound.error()));
            }
        }
        if (!result) {
            for (auto &entry : impl_->entries) {
                impl_->close(*entry);
            }
        }
        impl_->started = static_cast<bool>(result);
    });
    if (!result) {
        // Runs after call() returns, since stop() itself goes through call() and takes the loop's
        // mutex.
        impl_->loop.stop();
    }
    return result;
}

void Simulator::stop() {
    std::lock_guard lifecycle(impl_->lifecycle);
    // The task runs on this thread even when the loop thread never started.
    impl_->loop.call([&] {
        std::lock_guard lock(impl_->mutex);
        for (auto &entry : impl_->entries) {
            impl_->close(*entry);
        }
        impl_->started = false;
    });
    impl_->loop.stop();
}

std::size_t Simulator::size() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->entries.size();
}

std::expected<std::size_t, std::string> Simulator::add_device(DeviceSpec spec) {
    std::expected<std::size_t, std::string> result;
    impl_->loop.call([&] {
        // The entry is built before taking the mutex. If binding fails it is discarded and no
        // index is given out; otherwise the new index is the last one.
        auto entry = std::make_unique<DeviceEntry>(impl_->loop, impl_->threads, std::move(spec), impl_->max_connections);
        std::lock_guard lock(impl_->mutex);
        if (impl_->started) {
            if (auto bound = impl_->listen(*entry); !bound) {
                result = std::unexpected(bound.error());
                return;
            }
        }
        impl_->entries.push_back(std::move(entry));
        result = impl_->entries.size() - 1;
    });
    return result;
}

// Returns 0 for a device that has never been bound.
std::uint16_t Simulator::port(std::size_t device) const { return impl_->entry(device).port; }

std::string Simulator::address(std::size_t device) const {
    return impl_->entry(device).model.spec().address;
}

bool Simulator::running(std::size_t device) const { return impl_->entry(device).running; }

Announcement Simulator::announcement(std::size_t device) const {
    DeviceEntry &entry = impl_->entry(device);
    DeviceSpec spec = entry.model.spec();
    Announcement announcement;
    // The default name pads the serial to seven digits: serial 42 ends in "0000042".
    announcement.instance_name = spec.announce.instance_name.empty()
                                     ? fmt::format("nembra-sim-{:07}", spec.serial_number)
                                     : spec.announce.instance_name;
    announcement.address = spec.address;
    announcement.dual_stack = entry.server.dual_stack();
    announcement.listening_port = entry.port;
    // The announced port can differ from the listening one through the override.
    announcement.port = spec.announce.port_override.value_or(announcement.listening_port);
    announcement.ean = spec.ean;
    announcement.serial_number = spec.serial_number;
    // Moved last, after instance_name has been read from it.
    announcement.options = std::move(spec.announce);
    return announcement;
}

// Linear search; the lowest index with that serial wins.
std::optional<std::size_t> Simulator::find_by_serial(std::uint64_t serial_number) const {
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
        if (impl_->entries[i]->model.spec().serial_number == serial_number) {
            return i;
        }
    }
    return std::nullopt;
}

// Never fails. The port is kept, so a later restart binds the same port.
std::expected<void, std::string> Simulator::stop_device(std::size_t device) {
    DeviceEntry &entry = impl_->entry(device);
    impl_->loop.call([&] { impl_->close(entry); });
    return {};
}

std::expected<void, std::string> Simulator::restart_device(std::size_t device,
                                                           std::optional<DeviceSpec> replacement) {
    DeviceEntry &entry = impl_->entry(device);
    std::expected<void, std::string> result;
    // Closes, restarts the model with the optional replacement, then binds again, all inside one
    // loop call so no ready callback runs in between.
    impl_->loop.call([&] {
        impl_->close(entry);
        entry.model.restarted(std::move(replacement));
        result = impl_->listen(entry);
    });
    return result;
}

DeviceSpec Simulator::spec(std::size_t device) const { return impl_->entry(device).model.spec(); }

// Goes straight to the model, with no loop call.
void Simulator::edit(std::size_t device, const std::function<void(DeviceSpec &)> &change) {
    impl_->entry(device).model.edit(change);
}

DeviceActivity Simulator::activity(std::size_t device) const {
    return impl_->entry(device).model.activity();
}

std::vector<std::uint8_t> Simulator::firmware_image(std::size_t device) const {
    return impl_->entry(device).model.firmware_image();
}

void Simulator::add_fault(std::size_t device, const Fault &fault) {
    impl_->entry(device).model.faults().add(fault);
}

void Simulator::clear_faults(std::size_t device) { impl_->entry(device).model.faults().clear(); }

std::vector<Fault> Simulator::faults(std::size_t device) const {
    return impl_->entry(device).model.faults().snapshot();
}

std::vector<RequestRecord> Simulator::requests(std::size_t device) const {
    return impl_->entry(device).model.requests();
}

void Simulator::clear_requests(std::size_t device) { impl_->entry(device).model.clear_requests(); }

bool Simulator::wait_for_requests(std::size_t device, std::uint64_t count,
                                  std::chrono::milliseconds timeout) const {
    return impl_->entry(device).model.wait_for_requests(count, timeout);
}

bool Simulator::wait_for_open_connections(std::size_t device, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    return impl_->entry(device).model.wait_for_open_connections(count, timeout);
}

}  // namespace ov_device_sim
