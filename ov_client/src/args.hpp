// The parsed command line (one-shot invocation and one interactive line) and
// the parsers that declare the command tree and fill it in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "exit_status.hpp"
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

// `device` holds a serial number, or a position in the device list when
// `index` is set.
struct DeviceCommands {
    enum class Kind : std::uint8_t {
        GetName,
        GetNickname,
        SetNickname,
        ResetNickname,
        GetInfo,
        Identify,
        GetStatus,
        UpdateFirmware,
    };
    Kind kind = Kind::GetName;
    std::uint64_t device = 0;
    bool index = false;
    std::string new_nickname;   // SetNickname
    bool no_progress = false;   // UpdateFirmware
    std::string firmware_path;  // UpdateFirmware
    FleetSelection fleet;

    bool operator==(const DeviceCommands &) const = default;
};

struct InterfaceCommands {
    enum class Kind : std::uint8_t {
        GetNickname,
        SetNickname,
        ResetNickname,
        Identify,
        GetEthStatus,
        GetEthConfig,
        SetEthConfig,
        GetSupportedEthConfigs,
        GetTc10State,
        SendTc10Command,
    };
    Kind kind = Kind::GetNickname;
    std::uint64_t device = 0;
    bool index = false;
    std::uint64_t interface = 0;
    std::string nickname;             // SetNickname
    std::vector<std::string> config;  // SetEthConfig, the words as typed
    ov_sdk_protocol::Tc10Command command = ov_sdk_protocol::Tc10Command::Wake;  // SendTc10Command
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

// Refuses text that is not UTF-8 as a whole, with the parser's message for
// such an argument.
ParseStop refuse_invalid_utf8(const std::string &program_name);

}  // namespace ov_client
