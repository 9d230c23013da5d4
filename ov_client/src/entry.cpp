// The program's entry sequence: parse, scan once, run one command, report
// the outcome on the right channel and turn it into the exit status.
#include "entry.hpp"

#include <optional>
#include <system_error>

#include "exit_status.hpp"
#include "fleet_commands.hpp"
#include "interactive.hpp"
#include "interface.hpp"
#include "interrupts.hpp"
#include "open_file_limit.hpp"
#include "output.hpp"
#include "serve_launch.hpp"
#include "standard_streams.hpp"

namespace ov_client {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 1000;

// A read or action stopped by an interrupt (in the interactive session)
// says so instead of showing what it had read by then.
Outcome unless_interrupted(Outcome outcome) {
    if (const int signal = interrupt_signal(); signal != 0) return Outcome::failed(Error::interrupted(signal));
    return outcome;
}

// A one-shot command on one device, or the listing. (Plain branches: g++ 12
// at -O3 warns falsely about a variant built inside std::visit lambdas.)
Outcome one_command(DeviceList &devices, const Args &args, const Output &output) {
    if (const auto *c = std::get_if<DeviceCommands>(&args.command)) {
        const auto *update = std::get_if<device_command::UpdateFirmware>(&c->operation);
        std::optional<std::uint64_t> serial_number;
        if (update != nullptr)
            if (const auto selected = select_device(devices, c->device, c->index))
                serial_number = (*selected)->get_serial_number();
        const auto display = output.update_display(update == nullptr || !update->no_progress, serial_number);
        if (update == nullptr)
            return unless_interrupted(device::handle_command(devices, *c, *display, output.status_reading()));
        const InterruptScope interrupts;
        Outcome outcome = device::handle_command(devices, *c, *display, {}, &interrupts.token());
        if (!outcome.status && interrupts.signal() != 0) outcome.status = std::unexpected(Error::interrupted(interrupts.signal()));
        return outcome;
    }
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command))
        return unless_interrupted(interface::handle_command(devices, *c));
    return unless_interrupted(list_devices(devices));
}

// The serial number of the device a one-device command chose, for its error.
std::optional<std::uint64_t> chosen_serial(const DeviceList &devices, const Args &args) {
    auto chosen = [&](std::uint64_t device, bool index) -> std::optional<std::uint64_t> {
        auto selected = select_device(devices, device, index);
        if (!selected) return std::nullopt;
        return (*selected)->get_serial_number();
    };
    if (const auto *c = std::get_if<DeviceCommands>(&args.command)) return chosen(c->device, c->index);
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command)) return chosen(c->device, c->index);
    return std::nullopt;
}

bool selects_all(const Args &args) {
    if (const auto *c = std::get_if<DeviceCommands>(&args.command)) return c->fleet.all;
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command)) return c->fleet.all;
    return false;
}

}  // namespace

Status run_with_devices(ov_sdk_client::Client &client, DeviceList &devices, const Args &args,
                        const Output &output, const std::vector<UnopenedDevice> &unopened,
                        FleetAsOpened *as_opened) {
    if (const auto *session = std::get_if<Interactive>(&args.command))
        return interactive::run(client, devices, session->vi, output);
    // Devices named by address that could not be opened were reported as
    // the scan went; the command still runs on the others, and then fails.
    const Status all_opened =
        unopened.empty() ? Status{} : std::unexpected(Error::devices_not_opened(unopened.size()));
    std::optional<std::expected<FleetReport, Error>> fleet;
    if (as_opened)
        fleet = as_opened->report(devices);
    else if (const auto *c = std::get_if<DeviceCommands>(&args.command); c && c->fleet.several())
        fleet = run_fleet(devices, *c, [&](const std::vector<std::uint64_t> &serial_numbers) {
            const auto *update = std::get_if<device_command::UpdateFirmware>(&c->operation);
            return output.fleet_update_display(serial_numbers, update == nullptr || !update->no_progress);
        });
    else if (const auto *c = std::get_if<InterfaceCommands>(&args.command); c && c->fleet.several())
        fleet = run_fleet(devices, *c);
    if (fleet) {
        if (!*fleet) return std::unexpected(std::move(fleet->error()));
        FleetReport &report = **fleet;
        if (selects_all(args))
            for (const UnopenedDevice &device : unopened)
                report.entries.push_back(
                    {0, 0, Outcome::failed(Error::api(device.error)), device.address});
        if (report.interrupted_by == 0) report.interrupted_by = interrupt_signal();
        output.fleet(report);
        if (report.interrupted_by != 0) return std::unexpected(Error::interrupted(report.interrupted_by));
        if (const std::size_t failed = report.failures(); failed > 0)
            return std::unexpected(Error::some_devices_failed(failed));
        return all_opened;
    }
    Outcome outcome = one_command(devices, args, output);
    output.outcome(outcome);
    if (!outcome.status) {
        Error error = std::move(outcome.status.error());
        if (!error.device) error.device = chosen_serial(devices, args);
        return std::unexpected(std::move(error));
    }
    return all_opened;
}

Status run(const Args &args, const Output &output) {
    if (auto room = make_room_for_devices(args.addresses.size()); !room) return room;
    if (auto status = run_without_scan(args)) return std::move(*status);
    using ov_sdk_client::Duration;
    ov_sdk_client::ClientOptions options;
    options.tcp_timeout = Duration::from_millis(args.tcp_timeout.value_or(kDefaultTimeoutMs));
    options.scan.browse_time = Duration::from_millis(args.mdns_timeout.value_or(kDefaultTimeoutMs));
    options.scan.interfaces = args.interfaces;
    options.addresses = args.addresses;
    UnopenedDevices unopened;
    options.observer = unopened.observer(output.observer());
    // In the session, Ctrl-C cancels the command running (its requests
    // included), not the program.
    if (std::holds_alternative<Interactive>(args.command))
        options.cancel = std::make_shared<ov_sdk_client::CancelToken>();
    ov_sdk_client::Client client{std::move(options)};
    // A command over every device starts on each as soon as it has opened.
    const auto as_opened = FleetAsOpened::of(args);
    auto devices = api_result(as_opened ? client.find_devices_and_run(
                                              as_opened->parallel(),
                                              [&](const ov_sdk_client::Device &d) { as_opened->run_on(d); })
                                        : client.find_devices());
    if (!devices) return std::unexpected(std::move(devices.error()));
    if (auto room = check_room_after_scan(devices->size()); !room) return room;
    return run_with_devices(client, *devices, args, output, unopened.list(), as_opened.get());
}

int main(int argc, char **argv) {
    hold_standard_descriptors();
    int status = exit_code(ExitStatus::Failure);
    try {
        auto args = parse_args(std::vector<std::string>(argv, argv + argc));
        if (!args) return finish_standard_output(exit_code(args.error()));
        const Output output(OutputOptions{args->json, args->trace});
        const Status result = run(*args, output);
        status = result ? exit_code(ExitStatus::Success) : output.command_failed(result.error());
    } catch (const std::system_error &error) {
        // A print failed and the command stopped there; when standard error
        // is the one that failed, there is no one left to tell.
        note_print_failure(error);
    }
    return finish_standard_output(status);
}

}  // namespace ov_client
