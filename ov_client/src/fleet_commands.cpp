// Fleet commands: select the devices, run the single-device command on each
// through the client's fleet runner, and collect one outcome per device.
#include "fleet_commands.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include "fleet_display.hpp"
#include "interface.hpp"
#include "interrupts.hpp"
#include "ov_sdk_client/fleet.hpp"
#include "update_callbacks.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Device;
using DeviceRefs = std::vector<const Device *>;

std::uint64_t position_of(const DeviceList &devices, const Device *device) {
    return static_cast<std::uint64_t>(device - devices.data());
}

// A device reached twice (one address named twice, one device announced
// under two names) is one physical device: it is worked on once, through
// the first of its entries, so that no two jobs (two firmware updates
// above all) run on it at once.
struct Selection {
    DeviceRefs devices;
    std::vector<SameDevice> duplicates;
};

DeviceIdentity identity_of(const Device &device) { return {device.get_ean(), device.get_serial_number()}; }

// Keeps the selected order and the first entry of each EAN and serial-number pair. A later entry
// with the same pair becomes a duplicate record holding its own position, its serial number and
// the position of the entry kept. For example, positions 0 and 2 holding one device give devices
// [0] and duplicates [{2, serial, 0}].
Selection each_device_once(const DeviceList &devices, DeviceRefs selected) {
    Selection selection;
    selection.devices.reserve(selected.size());
    std::unordered_map<DeviceIdentity, const Device *, DeviceIdentityHash> first;
    first.reserve(selected.size());
    for (const Device *device : selected) {
        // try_emplace leaves an existing key untouched, so `same` then points at the entry kept
        // earlier, and `taken` is false.
        const auto [same, taken] = first.try_emplace(identity_of(*device), device);
        if (taken) {
            selection.devices.push_back(device);
        } else {
            selection.duplicates.push_back(
                {position_of(devices, device), device->get_serial_number(), position_of(devices, same->second)});
        }
    }
    return selection;
}

// The report of the selected devices, the outcome of the i-th taken from
// `outcome_of(i)`.
template <class OutcomeOf>
FleetReport report_with(const DeviceList &devices, const Selection &selected, OutcomeOf &&outcome_of) {
    // Entries follow the order of selected.devices, and outcome_of is called once for each index
    // from 0 upward. The duplicates are copied as they are, so they are reported with no outcome
    // of their own.
    FleetReport report;
    report.entries.reserve(selected.devices.size());
    for (std::size_t i = 0; i < selected.devices.size(); ++i) {
        const Device *device = selected.devices[i];
        report.entries.push_back({position_of(devices, device), device->get_serial_number(), outcome_of(i), {}});
    }
    report.duplicates = selected.duplicates;
    return report;
}

FleetReport report_of(const DeviceList &devices, const Selection &selected, std::vector<Outcome> outcomes) {
    // outcomes[i] must belong to selected.devices[i]; each one is moved out exactly once.
    return report_with(devices, selected, [&](std::size_t i) { return std::move(outcomes[i]); });
}

std::expected<FleetReport, Error> update_fleet(const DeviceList &devices, const Selection &selection,
                                               std::uint64_t parallel, const device_command::UpdateFirmware &command,
                                               const FleetDisplayMaker &make_display) {
    const DeviceRefs &selected = selection.devices;
    std::vector<std::uint64_t> serial_numbers;
    for (const Device *device : selected) serial_numbers.push_back(device->get_serial_number());
    // The display gets the serial numbers in the order of `selected`, so the device index in each
    // callback and in started(i) is the same index as in `results`. make_display must return a
    // display, because it is dereferenced at once.
    const std::unique_ptr<FleetUpdateDisplay> shown = make_display(serial_numbers);
    FleetUpdateDisplay &display = *shown;
    std::expected<std::vector<std::expected<void, ov_sdk_client::Error>>, ov_sdk_client::Error> results;
    // Whichever thread a signal lands on, the handler only sets the token
    // the workers look at between chunks.
    const InterruptScope interrupts;
    // close() runs only after `results` is assigned. That is what lets follow() return and lets
    // the reads below see the finished results.
    auto run = [&] {
        results = ov_sdk_client::update_firmware_on_fleet_from_path(
            selected, command.firmware_path, parallel, display, &interrupts.token());
        display.close();
    };
    // The workers only record progress; this thread draws it. Without a
    // thread to spare, the run comes first and its drawing after it.
    std::thread runner;
    // If no thread can be made, the whole update runs here first. follow() then finds the display
    // already closed and draws the final state once.
    try {
        runner = std::thread(run);
    } catch (const std::system_error &) {
        run();
    }
    // Draws on this thread until run closes the display; the join after it waits for the worker to
    // finish.
    display.follow();
    if (runner.joinable()) runner.join();
    // An error of the run as a whole replaces the report; otherwise each device gets its own
    // outcome.
    if (!results) return std::unexpected(Error::api(std::move(results.error())));
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < results->size(); ++i) {
        auto &result = (*results)[i];
        if (result) {
            outcomes.push_back(Outcome::of(Done{}));
        } else if (result.error().kind == ov_sdk_client::Error::Kind::Cancelled && !display.started(i)) {
            outcomes.push_back(Outcome::failed(Error::not_started()));
        } else {
            outcomes.push_back(Outcome::failed(Error::api(std::move(result.error()))));
        }
    }
    FleetReport report = report_of(devices, selection, std::move(outcomes));
    // Keeps the signal that interrupted the run, if any, so the report can say why devices
    // stopped.
    report.interrupted_by = interrupts.signal();
    return report;
}

}  // namespace

// With all set, every device is taken in list order. Otherwise each id is looked up by
// select_device, as a position or a serial number according to `index`, and the first one that
// fails returns its error before any device is taken.
std::expected<std::vector<const Device *>, Error> select_devices(const DeviceList &devices,
                                                                 const FleetSelection &selection, bool index) {
    std::vector<const Device *> out;
    if (selection.all) {
        for (const Device &device : devices) out.push_back(&device);
    } else {
        for (const std::uint64_t id : selection.devices) {
            auto one = select_device(devices, id, index);
            if (!one) return std::unexpected(std::move(one.error()));
            out.push_back(*one);
        }
    }
    // Nothing done is not success.
    if (out.empty()) return std::unexpected(Error::no_device_found());
    return out;
}

std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const DeviceCommands &command,
                                            const FleetDisplayMaker &make_display) {
    auto named = select_devices(devices, command.fleet, command.index);
    if (!named) return std::unexpected(std::move(named.error()));
    const Selection selected = each_device_once(devices, std::move(*named));
    // Firmware updates take update_fleet and its display; every other operation runs through
    // run_on_fleet with callbacks that show nothing.
    if (const auto *update = std::get_if<device_command::UpdateFirmware>(&command.operation))
        return update_fleet(devices, selected, command.fleet.parallel, *update, make_display);
    auto outcomes = ov_sdk_client::run_on_fleet(selected.devices, command.fleet.parallel,
                                                [&](const Device &device, std::size_t) {
                                                    // Updates take the other path: nothing to show.
                                                    TerminalCallbacks none(false);
                                                    return device::run_on(device, command, none);
                                                });
    return report_of(devices, selected, std::move(outcomes));
}

// The jobs capture `c`, a pointer into args.command, so args must outlive the returned object.
std::unique_ptr<FleetAsOpened> FleetAsOpened::of(const Args &args) {
    if (const auto *c = std::get_if<DeviceCommands>(&args.command);
        c && c->fleet.all && !std::holds_alternative<device_command::UpdateFirmware>(c->operation))
        return std::unique_ptr<FleetAsOpened>(new FleetAsOpened(
            [c](const Device &device) {
                TerminalCallbacks none(false);
                return device::run_on(device, *c, none);
            },
            c->fleet.parallel));
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command); c && c->fleet.all) {
        auto new_config = interface::new_config_of(*c);
        // No early runner when the new configuration cannot be made: the command takes the
        // ordinary path, whose own call reports the error.
        if (!new_config) return nullptr;
        return std::unique_ptr<FleetAsOpened>(new FleetAsOpened(
            [c, config = std::move(*new_config)](const Device &device) {
                return interface::run_on(device, *c, config);
            },
            c->fleet.parallel));
    }
    return nullptr;
}

// An empty slot is inserted under the lock to claim the device's identity, so a second connection
// to the same device returns at once. The job itself runs outside the lock, so other devices go on
// meanwhile. If the job throws, the first exception is kept and the slot stays empty.
void FleetAsOpened::run_on(const Device &device) {
    const DeviceIdentity key = identity_of(device);
    {
        std::lock_guard lock(mutex_);
        if (!outcomes_.try_emplace(key).second) return;
    }
    try {
        Outcome outcome = job_(device);
        std::lock_guard lock(mutex_);
        outcomes_[key] = std::move(outcome);
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

// Rethrows the first exception a job threw. Otherwise it rebuilds the --all selection and moves
// each identity's outcome out of the map. An identity whose slot is empty, or that was never run
// (operator[] inserts an empty slot for it), is reported as not started.
std::expected<FleetReport, Error> FleetAsOpened::report(const DeviceList &devices) {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    FleetSelection all;
    all.all = true;
    auto named = select_devices(devices, all, false);
    if (!named) return std::unexpected(std::move(named.error()));
    const Selection selected = each_device_once(devices, std::move(*named));
    // Straight into the report: a fleet's outcomes are large (a device's
    // info is several hundred bytes), and every fresh page costs a fault.
    return report_with(devices, selected, [&](std::size_t i) {
        auto &done = outcomes_[identity_of(*selected.devices[i])];
        return done ? std::move(*done) : Outcome::failed(Error::not_started());
    });
}

// The new configuration is worked out before the devices are selected, so a configuration error
// comes before a missing device. One configuration is then shared by every device.
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const InterfaceCommands &command) {
    auto new_config = interface::new_config_of(command);
    if (!new_config) return std::unexpected(std::move(new_config.error()));
    auto named = select_devices(devices, command.fleet, command.index);
    if (!named) return std::unexpected(std::move(named.error()));
    const Selection selected = each_device_once(devices, std::move(*named));
    auto outcomes = ov_sdk_client::run_on_fleet(selected.devices, command.fleet.parallel,
                                                [&](const Device &device, std::size_t) {
                                                    return interface::run_on(device, command, *new_config);
                                                });
    return report_of(devices, selected, std::move(outcomes));
}

}  // namespace ov_client
