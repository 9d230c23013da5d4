// The program's entry sequence: parse, scan once, run one command, report
// the outcome on the right channel and turn it into the exit status.
#include "entry.hpp"

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "fleet_commands.hpp"
#include "interactive.hpp"
#include "interface.hpp"
#include "interrupts.hpp"
#include "output.hpp"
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
        std::string label;
        if (update != nullptr)
            if (const auto selected = select_device(devices, c->device, c->index))
                label = fmt::format("{:07}", (*selected)->get_serial_number());
        const auto display = output.update_display(update == nullptr || !update->no_progress, std::move(label));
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
                        const Output &output, const std::vector<UnopenedDevice> &unopened) {
    if (const auto *session = std::get_if<Interactive>(&args.command))
        return interactive::run(client, devices, session->vi, output);
    // Devices named by address that could not be opened were reported as
    // the scan went; the command still runs on the others, and then fails.
    const Status all_opened =
        unopened.empty() ? Status{} : std::unexpected(Error::devices_not_opened(unopened.size()));
    std::optional<std::expected<FleetReport, Error>> fleet;
    if (const auto *c = std::get_if<DeviceCommands>(&args.command); c && c->fleet.several())
        fleet = run_fleet(devices, *c);
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command); c && c->fleet.several())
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
    auto devices = api_result(client.find_devices());
    if (!devices) return std::unexpected(std::move(devices.error()));
    return run_with_devices(client, *devices, args, output, unopened.list());
}

int main(int argc, char **argv) {
    hold_standard_descriptors();
    int status = 1;
    try {
        auto args = parse_args(std::vector<std::string>(argv, argv + argc));
        if (!args) return finish_standard_output(args.error());
        const Output output(OutputOptions{args->json, args->trace});
        const Status result = run(*args, output);
        status = result ? 0 : output.command_failed(result.error());
    } catch (const std::system_error &error) {
        // A print failed and the command stopped there; when standard error
        // is the one that failed, there is no one left to tell.
        note_print_failure(error);
    }
    return finish_standard_output(status);
}

}  // namespace ov_client
