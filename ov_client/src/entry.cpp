// The program's entry sequence: parse, scan once, run one command, report
// the outcome on the right channel and turn it into the exit status.
#include "entry.hpp"

#include <system_error>

#include "fleet_commands.hpp"
#include "interactive.hpp"
#include "interface.hpp"
#include "output.hpp"
#include "standard_streams.hpp"

namespace ov_client {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 1000;

// A one-shot command on one device, or the listing. (Plain branches: g++ 12
// at -O3 warns falsely about a variant built inside std::visit lambdas.)
Outcome one_command(DeviceList &devices, const Args &args, const Output &output) {
    if (const auto *c = std::get_if<DeviceCommands>(&args.command)) {
        const auto display = output.update_display(!c->no_progress);
        return device::handle_command(devices, *c, *display);
    }
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command))
        return interface::handle_command(devices, *c);
    return list_devices(devices);
}

}  // namespace

Status run_with_devices(ov_sdk_client::Client &client, DeviceList &devices, const Args &args,
                        const Output &output) {
    if (const auto *session = std::get_if<Interactive>(&args.command))
        return interactive::run(client, devices, session->vi, output);
    std::optional<std::expected<FleetReport, Error>> fleet;
    if (const auto *c = std::get_if<DeviceCommands>(&args.command); c && c->fleet.several())
        fleet = run_fleet(devices, *c);
    if (const auto *c = std::get_if<InterfaceCommands>(&args.command); c && c->fleet.several())
        fleet = run_fleet(devices, *c);
    if (fleet) {
        if (!*fleet) return std::unexpected(std::move(fleet->error()));
        output.fleet(**fleet);
        if (const std::size_t failed = (*fleet)->failures(); failed > 0)
            return std::unexpected(Error::some_devices_failed(failed));
        return {};
    }
    const Outcome outcome = one_command(devices, args, output);
    output.outcome(outcome);
    return outcome.status;
}

Status run(const Args &args, const Output &output) {
    using ov_sdk_client::Duration;
    ov_sdk_client::ClientOptions options;
    options.tcp_timeout = Duration::from_millis(args.tcp_timeout.value_or(kDefaultTimeoutMs));
    options.scan.browse_time = Duration::from_millis(args.mdns_timeout.value_or(kDefaultTimeoutMs));
    options.scan.interfaces = args.interfaces;
    options.addresses = args.addresses;
    options.observer = output.observer();
    ov_sdk_client::Client client{std::move(options)};
    auto devices = api_result(client.find_devices());
    if (!devices) return std::unexpected(std::move(devices.error()));
    return run_with_devices(client, *devices, args, output);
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
