// The commands that run over several devices at once (several serial
// numbers or positions, or --all): firmware update, interface configuration,
// identity and status. Each device gets its own outcome; one device's
// failure never stops the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client {

// The named devices, by serial number or by position; the first that is not
// there fails the whole selection before anything runs, and so does a
// selection of no device at all (NoDeviceFound).
std::expected<std::vector<const ov_sdk_client::Device *>, Error> select_devices(
    const DeviceList &devices, const FleetSelection &selection, bool index);

class FleetUpdateDisplay;

// Makes the display that follows a firmware update of the devices with
// these serial numbers, in order.
using FleetDisplayMaker =
    std::function<std::unique_ptr<FleetUpdateDisplay>(const std::vector<std::uint64_t> &serial_numbers)>;

// EAN and serial number: one physical device, however it was reached.
using DeviceIdentity = std::pair<std::uint64_t, std::uint64_t>;
struct DeviceIdentityHash {
    std::size_t operator()(const DeviceIdentity &id) const noexcept {
        return std::hash<std::uint64_t>{}(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
    }
};

// A command over every device (--all) that is worked on each device as
// soon as it has opened, by the threads that open the devices.
class FleetAsOpened {
public:
    // For such a command that can run; nothing for the others, which run on
    // the devices once all are open: firmware updates (their display counts
    // every device from the start), devices named one by one (one that is
    // not there stops the command before anything runs) and interface
    // settings that cannot be read (their error comes after the scan).
    static std::unique_ptr<FleetAsOpened> of(const Args &args);
    std::size_t parallel() const { return parallel_; }
    // Called from the opening threads, several at once.
    void run_on(const ov_sdk_client::Device &device);
    // Once every device has opened: the report run_fleet gives for the same
    // devices.
    std::expected<FleetReport, Error> report(const DeviceList &devices);

private:
    using Job = std::function<Outcome(const ov_sdk_client::Device &)>;
    FleetAsOpened(Job job, std::size_t parallel) : job_(std::move(job)), parallel_(parallel) {}

    Job job_;
    std::size_t parallel_;
    std::mutex mutex_;
    // By EAN and serial number: a device reached twice is worked on once,
    // through whichever of its connections opened first.
    std::unordered_map<DeviceIdentity, std::optional<Outcome>, DeviceIdentityHash> outcomes_;  // guarded by mutex_
    std::exception_ptr failure_;  // guarded by mutex_; the first a job threw
};

// Runs the command on every selected device, at most fleet.parallel at a
// time; a firmware update is followed by the display `make_display` gives,
// drawn as it goes.
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const DeviceCommands &command,
                                            const FleetDisplayMaker &make_display);
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const InterfaceCommands &command);

}  // namespace ov_client
