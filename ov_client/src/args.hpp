// The parsed command line (one-shot invocation and one interactive line) and
// the parsers that declare the command tree and fill it in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "exit_status.hpp"
#include "error.hpp"
#include "ov_sdk_client/host_port.hpp"
#include "ov_sdk_protocol/types.hpp"
#include "parser_tree.hpp"

namespace ov_client {

inline constexpr const char *kProgramName = "ov_client";
// The project's version, from the build.
inline constexpr const char *kVersion = OV_VERSION;

// Several devices for one command: their serial numbers (or positions with
// --index), or every device with --all.
struct FleetSelection {
    std::vector<std::uint64_t> devices;
    bool all = false;
    // How many devices are worked on at once.
    std::uint64_t parallel = 8;

    // Whether the command runs over a fleet rather than one device.
    bool several() const { return all || devices.size() > 1; }
    bool operator==(const FleetSelection &) const = default;
};

// Each device subcommand's own values, beyond the device it works on.
namespace device_command {
// Two commands without values of their own are equal when of one kind.
template <class Command> requires std::is_empty_v<Command>
constexpr bool operator==(const Command &, const Command &) { return true; }
struct GetName {};
struct GetNickname {};
struct SetNickname {
    std::string new_nickname;
    bool operator==(const SetNickname &) const = default;
};
struct ResetNickname {};
struct GetInfo {};
struct Identify {};
struct GetStatus {};
struct UpdateFirmware {
    bool no_progress = false;
    std::string firmware_path;
    bool operator==(const UpdateFirmware &) const = default;
};
// In the order of the rows that declare them (command_table.hpp checks).
using Operation = std::variant<GetName, GetNickname, SetNickname, ResetNickname, GetInfo, Identify,
                               GetStatus, UpdateFirmware>;
}  // namespace device_command

// Each interface subcommand's own values, beyond the device and interface
// it works on.
namespace interface_command {
// Two commands without values of their own are equal when of one kind.
template <class Command> requires std::is_empty_v<Command>
constexpr bool operator==(const Command &, const Command &) { return true; }
struct GetNickname {};
struct SetNickname {
    std::string nickname;
    bool operator==(const SetNickname &) const = default;
};
struct ResetNickname {};
struct Identify {};
struct GetEthStatus {};
struct GetEthConfig {};
struct SetEthConfig {
    std::vector<std::string> config;  // the words as typed
    bool operator==(const SetEthConfig &) const = default;
};
struct GetSupportedEthConfigs {};
struct GetTc10State {};
struct SendTc10Command {
    ov_sdk_protocol::Tc10Command command = ov_sdk_protocol::Tc10Command::Wake;
    bool operator==(const SendTc10Command &) const = default;
};
using Operation =
    std::variant<GetNickname, SetNickname, ResetNickname, Identify, GetEthStatus, GetEthConfig,
                 SetEthConfig, GetSupportedEthConfigs, GetTc10State, SendTc10Command>;
}  // namespace interface_command

// `device` holds a serial number, or a position in the device list when
// `index` is set.
struct DeviceCommands {
    device_command::Operation operation;
    std::uint64_t device = 0;
    bool index = false;
    FleetSelection fleet;

    bool operator==(const DeviceCommands &) const = default;
};

struct InterfaceCommands {
    interface_command::Operation operation;
    std::uint64_t device = 0;
    bool index = false;
    std::uint64_t interface = 0;
    FleetSelection fleet;

    bool operator==(const InterfaceCommands &) const = default;
};

struct ListDevices {
    bool operator==(const ListDevices &) const = default;
};
struct Interactive {
    bool vi = false;
    bool operator==(const Interactive &) const = default;
};
struct Watch {
    std::uint64_t interval_ms = 1000;
    bool operator==(const Watch &) const = default;
};
// Options handed to the server program as they were typed; it checks them.
struct Serve {
    std::string listen;
    std::string interval;
    std::string token_file;
    bool operator==(const Serve &) const = default;
};
struct RescanDevices {
    std::optional<std::uint64_t> mdns_timeout;
    std::optional<std::uint64_t> tcp_timeout;
    bool operator==(const RescanDevices &) const = default;
};
struct Quit {
    bool operator==(const Quit &) const = default;
};

using Commands = std::variant<ListDevices, DeviceCommands, InterfaceCommands, Interactive, Watch, Serve>;

struct Args {
    std::optional<std::uint64_t> mdns_timeout;
    std::optional<std::uint64_t> tcp_timeout;
    bool verbose = false;
    Commands command;
    // Devices to open instead of browsing for them.
    std::vector<ov_sdk_client::HostPort> addresses;
    // Interfaces to browse; empty: the usual choice.
    std::vector<std::string> interfaces;
    bool json = false;
    bool trace = false;
};

using InteractiveArgs =
    std::variant<ListDevices, DeviceCommands, InterfaceCommands, RescanDevices, Quit>;

// When parsing stops short of a command, the parser has already printed its
// text (help, version and completion scripts on standard output, everything
// else on standard error); the value is the exit status that goes with it:
// success for help, version and completion scripts, usage for errors.
using ParseStop = ExitStatus;

// `words` are the process arguments, the program path first.
std::expected<Args, ParseStop> parse_args(const std::vector<std::string> &words);

// `words` are one split input line, the program name first.
std::expected<InteractiveArgs, ParseStop> parse_interactive_args(
    const std::vector<std::string> &words);

enum class CommandLine : std::uint8_t {
    OneShot,      // the process arguments
    Interactive,  // one line of the interactive session
};

// Declares `which` command line exactly as the parsers above do, parses
// nothing, and hands the parser's top level and the hints on its values to
// `inspect` while they live.
void inspect_command_line(
    CommandLine which,
    const std::function<void(const CLI::App &, const std::vector<ValueHint> &)> &inspect);

// Runs the command when its row says it needs no scan for devices (watch);
// nullopt for a command that runs on the devices found.
std::optional<Status> run_without_scan(const Args &args);

// Refuses text that is not UTF-8 as a whole, with the parser's message for
// such an argument.
ParseStop refuse_invalid_utf8(const std::string &program_name);

}  // namespace ov_client
