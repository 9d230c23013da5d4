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

FleetReport report_of(const DeviceList &devices, const DeviceRefs &selected, std::vector<Outcome> outcomes) {
    FleetReport report;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const auto position = static_cast<std::uint64_t>(selected[i] - devices.data());
        report.entries.push_back({position, selected[i]->get_serial_number(), std::move(outcomes[i]), {}});
    }
    return report;
}

std::expected<FleetReport, Error> update_fleet(const DeviceList &devices, const DeviceRefs &selected,
                                               const DeviceCommands &command) {
    std::vector<std::string> labels;
    for (const Device *device : selected) labels.push_back(fmt::format("S/N:{:07}", device->get_serial_number()));
    FleetUpdateDisplay display(std::move(labels), !command.no_progress, stderr);
    std::expected<std::vector<std::expected<void, ov_sdk_client::Error>>, ov_sdk_client::Error> results;
    // Whichever thread a signal lands on, the handler only sets the token
    // the workers look at between chunks.
    const InterruptScope interrupts;
    auto run = [&] {
        results = ov_sdk_client::update_firmware_on_fleet_from_path(
            selected, command.firmware_path, command.fleet.parallel, display, &interrupts.token());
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
    FleetReport report = report_of(devices, selected, std::move(outcomes));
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
    auto selected = select_devices(devices, command.fleet, command.index);
    if (!selected) return std::unexpected(std::move(selected.error()));
    if (command.kind == DeviceCommands::Kind::UpdateFirmware) return update_fleet(devices, *selected, command);
    auto outcomes = ov_sdk_client::run_on_fleet(*selected, command.fleet.parallel,
                                                [&](const Device &device, std::size_t) {
                                                    // Updates take the other path: nothing to show.
                                                    TerminalCallbacks none(false);
                                                    return device::run_on(device, command, none);
                                                });
    return report_of(devices, *selected, std::move(outcomes));
}

std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const InterfaceCommands &command) {
    auto new_config = interface::new_config_of(command);
    if (!new_config) return std::unexpected(std::move(new_config.error()));
    auto selected = select_devices(devices, command.fleet, command.index);
    if (!selected) return std::unexpected(std::move(selected.error()));
    auto outcomes = ov_sdk_client::run_on_fleet(*selected, command.fleet.parallel,
                                                [&](const Device &device, std::size_t) {
                                                    return interface::run_on(device, command, *new_config);
                                                });
    return report_of(devices, *selected, std::move(outcomes));
}

}  // namespace ov_client
