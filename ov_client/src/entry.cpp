// The program's entry sequence: parse, scan once, run one command, report
// the outcome on the right channel and turn it into the exit status.
#include "entry.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "interactive.hpp"
#include "interface.hpp"
#include "overloaded.hpp"
#include "standard_streams.hpp"

namespace ov_client {

namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 1000;

// Says why a scan's list is empty when nothing could be browsed at all.
void report_scan_notice(ov_sdk_client::ScanNotice notice) {
    switch (notice) {
    case ov_sdk_client::ScanNotice::NoInterfaceToBrowse:
        std::fputs("No network interface could be browsed for devices: none is up and multicast-capable\n",
                   stderr);
        break;
    }
}

}  // namespace

Status list_devices(const DeviceList &devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const ov_sdk_client::Device &device = devices[i];
        auto name = api_result(device.get_name());
        if (!name) return std::unexpected(std::move(name.error()));
        const std::string nickname = device.get_nickname().value_or("");
        const std::string label =
            nickname.empty() ? *name : fmt::format("{} ({})", *name, nickname);
        fmt::print("- {} [S/N:{:07}] {}\n", i, device.get_serial_number(), label);
    }
    return {};
}

Status run_with_devices(ov_sdk_client::Client &client, DeviceList &devices, const Args &args) {
    return std::visit(
        Overloaded{
            [&](const ListDevices &) { return list_devices(devices); },
            [&](const DeviceCommands &c) { return device::handle_command(devices, c); },
            [&](const InterfaceCommands &c) { return interface::handle_command(devices, c); },
            [&](const Interactive &c) { return interactive::run(client, devices, c.vi); },
        },
        args.command);
}

Status run(ov_sdk_client::Duration tcp_timeout, ov_sdk_client::Duration mdns_timeout,
           const Args &args) {
    ov_sdk_client::Client client{tcp_timeout, report_scan_notice};
    auto devices = api_result(client.scan_for_devices_with_timeout(mdns_timeout));
    if (!devices) return std::unexpected(std::move(devices.error()));
    return run_with_devices(client, *devices, args);
}

int report(const Status &result) {
    if (result) return 0;
    Error final_error = Error::unhandled();
    if (result.error().kind == Error::Kind::ApiError) {
        fmt::print(stderr, "An error occurred: {}\n", client_error_message(result.error().client));
        final_error = Error::unsuccessful_execution();
    } else {
        fmt::print(stderr, "An unhandled error occurred: {}\n", result.error().debug());
    }
    try {
        fmt::print(stderr, "Error: {}\n", final_error.debug());
    } catch (const std::system_error &) {
        // The status still tells the outcome.
    }
    return 1;
}

int main(int argc, char **argv) {
    hold_standard_descriptors();
    int status = 1;
    try {
        auto args = parse_args(std::vector<std::string>(argv, argv + argc));
        if (!args) return finish_standard_output(args.error());
        using ov_sdk_client::Duration;
        const Duration mdns = Duration::from_millis(args->mdns_timeout.value_or(kDefaultTimeoutMs));
        const Duration tcp = Duration::from_millis(args->tcp_timeout.value_or(kDefaultTimeoutMs));
        status = report(run(tcp, mdns, *args));
    } catch (const std::system_error &error) {
        // A print failed and the command stopped there; when standard error
        // is the one that failed, there is no one left to tell.
        note_print_failure(error);
    }
    return finish_standard_output(status);
}

}  // namespace ov_client
