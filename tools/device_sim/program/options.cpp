// Command-line parsing with CLI11: the uniform-fleet options or a fleet
// file, then what applies to every device (faults, announcing, firmware
// output, connection cap). The declaration is shared with the manual page.
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "fault_text.hpp"
#include "help_footer.hpp"
#include "ov_device_sim/control.hpp"

namespace ov_device_sim::program {
namespace {

// Shared by inspect_command_line and parse_command_line, so the help output and the manual page
// carry the same description.
constexpr const char *kDescription =
    "Serves simulated Nembra devices on loopback TCP ports, for development and tests without "
    "hardware.";

// What the parser writes into.
struct Bound {
    FleetFlags flags;
    std::string fleet_file;
    // Kept as text and converted after parsing; while it stays empty, flags.ean is left untouched.
    std::string ean_digits;
    // Each text becomes a Fault only after parsing, so a bad fault is reported by
    // parse_command_line with exit status 2.
    std::vector<std::string> fault_texts;
    // Starts at the FleetSpec default, so a uniform fleet gets that value when --max-connections
    // is absent; with a fleet file it is applied only when the option is given.
    std::size_t max_connections = FleetSpec{}.max_connections_per_device;
    bool no_announce = false;
    bool control = false;
    std::string control_socket;
};

// Both entry points call this on a fresh App and Bound, so the options they see are identical;
// every option writes into `bound`, which must outlive parsing.
void declare(CLI::App &app, Bound &bound) {
    app.footer(std::string(kHelpFooter) + "\n" + std::string(kControlHelp));
    FleetFlags &flags = bound.flags;
    auto *fleet_option = app.add_option("--fleet", bound.fleet_file, "Fleet description file (JSON, see below)")
                             ->check(CLI::ExistingFile);
    // These options describe a fleet without a file; the loop below makes each one exclusive with
    // --fleet. Options declared after the list combine with a fleet file.
    const std::vector<CLI::Option *> uniform{
        app.add_option("--devices", flags.devices, "Number of devices")->capture_default_str()->check(CLI::Range(1, 65535)),
        app.add_option("--base-serial", flags.base_serial, "Serial number of the first device; the others count up")
            ->capture_default_str(),
        app.add_option("--ean", bound.ean_digits, "EAN of every device, 13 digits")->default_str("4012345678901"),
        app.add_option("--version", flags.protocol_version, "Protocol version the devices report (0-3)")
            ->capture_default_str(),
        app.add_option("--interfaces", flags.interfaces, "Interfaces per device")->capture_default_str()
            ->check(CLI::Range(0, 65535)),
        app.add_option("--address", flags.address, "Address to listen on (loopback)")->capture_default_str(),
        app.add_flag("--address-per-device", flags.address_per_device,
                     "Serve each device on an address of its own, counting up from --address (127.0.0.1, "
                     "127.0.0.2, ...), and announce it from there, as separate hosts are"),
        app.add_option("--base-port", flags.base_port, "Port of the first device, the others count up; 0 = any free port")
            ->capture_default_str(),
        app.add_option("--chunk-size", flags.chunk_size, "Firmware chunk size the devices ask for (0 allowed)")
            ->capture_default_str(),
        app.add_option("--finalize-status", flags.finalize_status, "Service status answered to firmware finalize")
            ->capture_default_str(),
        app.add_option("--chunk-latency", flags.chunk_latency_ms,
                       "Milliseconds a device takes to answer each firmware chunk it stores")
            ->type_name("MS")
            ->capture_default_str(),
        app.add_option("--finalize-latency", flags.finalize_latency_ms,
                       "Milliseconds a device takes to answer firmware finalize")
            ->type_name("MS")
            ->capture_default_str(),
    };
    // A command line that gives --fleet together with any option of the list fails to parse.
    for (CLI::Option *option : uniform) {
        option->excludes(fleet_option);
    }
    // Outside the exclusion list, so it also works with --fleet; in that case parse_command_line
    // copies it onto each device of the file.
    app.add_option("--firmware-out", flags.firmware_output,
                   "Write each received firmware image to this file at finalize; \"{serial}\" stands for "
                   "the serial number (appended when there are several devices)");
    app.add_flag("--no-announce", bound.no_announce, "Do not announce the devices by mDNS");
    app.add_option("--fault", bound.fault_texts, "Fault for every device: CODE:KIND[:VALUE[:STATUS]][:once] (repeatable)");
    app.add_flag("--control", bound.control, "Read control lines on standard input (see below)");
    app.add_option("--control-socket", bound.control_socket,
                   "Take control lines on a Unix-domain socket at this path, created at start and removed at "
                   "the end; each line is answered on its connection")
        ->type_name("PATH");
    // PositiveNumber rejects 0, so a device always accepts at least one connection.
    app.add_option("--max-connections", bound.max_connections, "Open connections allowed per device")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
}

}  // namespace

// The App and Bound live only during the call, so `inspect` must not keep the reference it is
// given.
void inspect_command_line(const std::function<void(const CLI::App &)> &inspect) {
    CLI::App app{kDescription};
    Bound bound;
    declare(app, bound);
    inspect(app);
}

// Exit statuses come from two places: CLI11's own (help or parse error) and 2 for checks made
// after parsing. `extras` may be null.
std::expected<FleetSpec, int> parse_command_line(int argc, char **argv, Extras *extras) {
    CLI::App app{kDescription};
    Bound bound;
    declare(app, bound);
    FleetFlags &flags = bound.flags;
    const std::string &fleet_file = bound.fleet_file;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // app.exit prints the help or the parse error and returns the status to exit with.
        return std::unexpected(app.exit(error));
    }

    auto fail = [](const std::string &message) {
        fmt::print(stderr, "ov_device_sim: {}\n", message);
        return std::unexpected(2);
    };
    if (!bound.ean_digits.empty()) {
        auto ean = ean_from_digits(bound.ean_digits);
        if (!ean) {
            return fail(fmt::format("--ean {}: expected 13 digits", bound.ean_digits));
        }
        flags.ean = *ean;
    }
    std::vector<Fault> faults;
    for (const auto &text : bound.fault_texts) {
        auto fault = parse_fault(text);
        if (!fault) {
            return fail(fault.error());
        }
        faults.push_back(*fault);
    }

    // Exactly one fleet source applies, since the uniform options exclude --fleet.
    auto fleet = fleet_file.empty() ? make_fleet(flags) : load_fleet_file(fleet_file);
    if (!fleet) {
        return fail(fleet.error());
    }
    // Applied after the fleet is built, so --no-announce also overrides what a fleet file says.
    if (bound.no_announce) {
        for (DeviceSpec &device : fleet->devices) device.announce.enabled = false;
    }
    if (!fleet_file.empty() && !flags.firmware_output.empty()) {
        for (DeviceSpec &device : fleet->devices) {
            device.firmware_output = flags.firmware_output;
            // Keeps several devices from writing one file: "fw.bin" with three devices becomes
            // "fw.bin.{serial}" on each device, while a single device keeps "fw.bin".
            if (fleet->devices.size() > 1 && flags.firmware_output.find(kSerialPlaceholder) == std::string::npos) {
                device.firmware_output += fmt::format(".{}", kSerialPlaceholder);
            }
        }
    }
    // Command-line faults are appended after each device's own faults from the file.
    for (DeviceSpec &device : fleet->devices) {
        device.faults.insert(device.faults.end(), faults.begin(), faults.end());
    }
    if (extras) {
        extras->control = bound.control;
        extras->control_socket = bound.control_socket;
    }
    // With a fleet file, the file's cap stays unless --max-connections is given; without one, the
    // bound value (flag or default) always applies.
    if (app.count("--max-connections") > 0 || fleet_file.empty()) {
        fleet->max_connections_per_device = bound.max_connections;
    }
    return *std::move(fleet);
}

}  // namespace ov_device_sim::program
