// Fleet commands: select the devices, run the single-device command on each
// through the client's fleet runner, and collect one outcome per device.
#include "fleet_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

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

Selection each_device_once(const DeviceList &devices, DeviceRefs selected) {
    Selection selection;
    for (const Device *device : selected) {
        const auto same = std::ranges::find_if(selection.devices, [&](const Device *taken) {
            return taken->get_ean() == device->get_ean() &&
                   taken->get_serial_number() == device->get_serial_number();
        });
        if (same == selection.devices.end()) {
            selection.devices.push_back(device);
        } else {
            selection.duplicates.push_back(
                {position_of(devices, device), device->get_serial_number(), position_of(devices, *same)});
        }
    }
    return selection;
}

FleetReport report_of(const DeviceList &devices, const Selection &selected, std::vector<Outcome> outcomes) {
    FleetReport report;
    for (std::size_t i = 0; i < selected.devices.size(); ++i) {
        const Device *device = selected.devices[i];
        report.entries.push_back({position_of(devices, device), device->get_serial_number(), std::move(outcomes[i]), {}});
    }
    report.duplicates = selected.duplicates;
    return report;
}

std::expected<FleetReport, Error> update_fleet(const DeviceList &devices, const Selection &selection,
                                               std::uint64_t parallel,
                                               const device_command::UpdateFirmware &command) {
    const DeviceRefs &selected = selection.devices;
    std::vector<std::uint64_t> serial_numbers;
    for (const Device *device : selected) serial_numbers.push_back(device->get_serial_number());
    FleetUpdateDisplay display(serial_numbers, !command.no_progress, stderr);
    std::expected<std::vector<std::expected<void, ov_sdk_client::Error>>, ov_sdk_client::Error> results;
    // Whichever thread a signal lands on, the handler only sets the token
    // the workers look at between chunks.
    const InterruptScope interrupts;
    auto run = [&] {
        results = ov_sdk_client::update_firmware_on_fleet_from_path(
            selected, command.firmware_path, parallel, display, &interrupts.token());
        display.close();
    };
    // The workers only record progress; this thread draws it. Without a
    // thread to spare, the run comes first and its drawing after it.
    std::thread runner;
    try {
        runner = std::thread(run);
    } catch (const std::system_error &) {
        run();
    }
    display.follow();
    if (runner.joinable()) runner.join();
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
    report.interrupted_by = interrupts.signal();
    return report;
}

}  // namespace

std::size_t FleetReport::failures() const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const FleetEntry &e) { return !e.outcome.status; }));
}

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

std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const DeviceCommands &command) {
    auto named = select_devices(devices, command.fleet, command.index);
    if (!named) return std::unexpected(std::move(named.error()));
    const Selection selected = each_device_once(devices, std::move(*named));
    if (const auto *update = std::get_if<device_command::UpdateFirmware>(&command.operation))
        return update_fleet(devices, selected, command.fleet.parallel, *update);
    auto outcomes = ov_sdk_client::run_on_fleet(selected.devices, command.fleet.parallel,
                                                [&](const Device &device, std::size_t) {
                                                    // Updates take the other path: nothing to show.
                                                    TerminalCallbacks none(false);
                                                    return device::run_on(device, command, none);
                                                });
    return report_of(devices, selected, std::move(outcomes));
}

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
