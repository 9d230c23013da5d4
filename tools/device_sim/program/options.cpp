// Command-line parsing with CLI11, and the text form of a fault
// ("CODE:KIND[:VALUE[:STATUS]][:once]").
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <string>
#include <vector>

namespace ov_device_sim::program {
namespace {

constexpr const char *footer = R"(
Each device listens on its own TCP port; once all listen, one line per device
shows its address:port, serial number and EAN. The program runs until
SIGINT or SIGTERM. Discovery tests run it inside a private network
namespace (tests/netns_run), where loopback carries multicast.

Fleet file (JSON; every key optional, unknown keys are errors):
  {
    "max_connections_per_device": 256,
    "defaults": { <device keys applied to every entry> },
    "devices": [
      { "count": 3,                      repeats the entry; serials and fixed
                                         ports count up
        "protocol_version": 2,           0 and 3 make clients refuse the device
        "name": "...", "nickname": "...",
        "ean": "4012345678901",          13 digits, or a raw number; likewise
        "firmware_ean": ..., "feature_ean": ...,
        "serial_number": 1000000,
        "firmware_version": "1.4.2", "bootloader_version": "1.0.0",
        "pcb_revision": "C", "manufacturing_date": 1700000000,
        "address": "127.0.0.1", "port": 0,   0 = any free port
        "interfaces": [ { "type": 0, "link_state": 1, "link_mode": "0x282",
                          "nickname": "", "configured_link_mode": "0x282",
                          "supported_link_mode": "0x783", "tc10_state": 0 } ],
        "service_status": { "7": 3 },    status answered per request code
        "chunk_size": 1024, "finalize_status": 0,
        "chunk_latency_ms": 0,           each stored firmware chunk is answered
                                         this much later (flash write time)
        "finalize_latency_ms": 0,        likewise firmware finalize
        "firmware_output": "image-{serial}.bin",
        "faults": [ { "command": 3, "kind": "delay", "value": 500,
                      "status": 0, "once": false } ],
        "announce": { "enabled": true, "twice": false, "port_override": 9,
                      "extra_addresses_first": ["127.0.0.2"],
                      "instance_name": "" },
        "request_log_limit": 100000 } ] }
  Each device is announced by mDNS as an instance of
  "_zu-command-api._tcp.local." on the interface that holds its address
  (loopback addresses on loopback only); "twice" adds a second instance name,
  "port_override" announces a port where nothing listens, and
  "extra_addresses_first" lists addresses before the listening one.
  --no-announce turns announcing off for every device.

Flash latency (--chunk-latency MS, --finalize-latency MS, or the fleet keys
"chunk_latency_ms", "finalize_latency_ms"): a device answers each firmware
chunk it stores, and each finalize, only after that many milliseconds, as a
device writing flash does, so that the time a fleet update takes can be
measured. Only the connection that sent the request waits; the device's other
connections and the other devices answer meanwhile.

Fault kinds (--fault CODE:KIND[:VALUE[:STATUS]][:once], CODE 0 = any):
  error_response      answer 0xBAAD
  wrong_code          answer under code VALUE (0: the right code + 2)
  short_payload       drop the last VALUE payload bytes (0: 1)
  close_mid_header    send 2 header bytes, then close
  close_mid_payload   send the header and half the payload, then close
  close               close without answering
  silent              never answer, keep the connection open
  delay               answer after VALUE milliseconds
  oversize_length     announce VALUE payload bytes (0: 5000) and send them
  status              answer service status STATUS (e.g. 53:status:0:3)
  reject_chunk        answer firmware chunk index VALUE with result STATUS (0: 1)
  close_after_chunk   acknowledge firmware chunk index VALUE, then close
  dribble             send the answer one byte every VALUE milliseconds
)";

template <typename T>
bool parse_number(std::string_view text, T &value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::expected<Fault, std::string> parse_fault(std::string_view text) {
    auto parts = split(text, ':');
    Fault fault;
    if (!parts.empty() && parts.back() == "once") {
        fault.once = true;
        parts.pop_back();
    }
    auto kind = parts.size() >= 2 ? fault_kind_from_name(parts[1]) : std::nullopt;
    if (parts.size() < 2 || parts.size() > 4 || !parse_number(parts[0], fault.command) || !kind ||
        (parts.size() > 2 && !parse_number(parts[2], fault.value)) ||
        (parts.size() > 3 && !parse_number(parts[3], fault.status))) {
        return std::unexpected(fmt::format("--fault {}: expected CODE:KIND[:VALUE[:STATUS]][:once]", text));
    }
    return Fault::of_kind(*kind, fault.command, fault.value, fault.status, fault.once);
}

constexpr const char *description =
    "Serves simulated Nembra devices on loopback TCP ports, for development and tests without "
    "hardware.";

// What the parser writes into.
struct Bound {
    FleetFlags flags;
    std::string fleet_file;
    std::string ean_digits;
    std::vector<std::string> fault_texts;
    std::size_t max_connections = FleetSpec{}.max_connections_per_device;
    bool no_announce = false;
};

void declare(CLI::App &app, Bound &bound) {
    app.footer(footer);
    FleetFlags &flags = bound.flags;
    auto *fleet_option = app.add_option("--fleet", bound.fleet_file, "Fleet description file (JSON, see below)")
                             ->check(CLI::ExistingFile);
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
    for (CLI::Option *option : uniform) {
        option->excludes(fleet_option);
    }
    app.add_option("--firmware-out", flags.firmware_output,
                   "Write each received firmware image to this file at finalize; \"{serial}\" stands for "
                   "the serial number (appended when there are several devices)");
    app.add_flag("--no-announce", bound.no_announce, "Do not announce the devices by mDNS");
    app.add_option("--fault", bound.fault_texts, "Fault for every device: CODE:KIND[:VALUE[:STATUS]][:once] (repeatable)");
    app.add_option("--max-connections", bound.max_connections, "Open connections allowed per device")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
}

} // namespace

void inspect_command_line(const std::function<void(const CLI::App &)> &inspect) {
    CLI::App app{description};
    Bound bound;
    declare(app, bound);
    inspect(app);
}

std::expected<FleetSpec, int> parse_command_line(int argc, char **argv) {
    CLI::App app{description};
    Bound bound;
    declare(app, bound);
    FleetFlags &flags = bound.flags;
    const std::string &fleet_file = bound.fleet_file;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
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

    auto fleet = fleet_file.empty() ? make_fleet(flags) : load_fleet_file(fleet_file);
    if (!fleet) {
        return fail(fleet.error());
    }
    if (bound.no_announce) {
        for (DeviceSpec &device : fleet->devices) device.announce.enabled = false;
    }
    if (!fleet_file.empty() && !flags.firmware_output.empty()) {
        for (DeviceSpec &device : fleet->devices) {
            device.firmware_output = flags.firmware_output;
            if (fleet->devices.size() > 1 && flags.firmware_output.find(serial_placeholder) == std::string::npos) {
                device.firmware_output += fmt::format(".{}", serial_placeholder);
            }
        }
    }
    for (DeviceSpec &device : fleet->devices) {
        device.faults.insert(device.faults.end(), faults.begin(), faults.end());
    }
    if (app.count("--max-connections") > 0 || fleet_file.empty()) {
        fleet->max_connections_per_device = bound.max_connections;
    }
    return *std::move(fleet);
}

} // namespace ov_device_sim::program
