// Declares the command tree to the argument parser and turns a successful
// parse into Args or InteractiveArgs. The parser's own exceptions stop here.
#include "args.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "completion_script.hpp"
#include "eth_config_words.hpp"
#include "value_parsers.hpp"

namespace ov_client {

namespace {

constexpr const char *kMdnsTimeoutHelp =
    "Adjusts the MDNS scan timeout in milliseconds (shorter timeout means faster device scan)";
constexpr const char *kTcpTimeoutHelp = "Adjusts the TCP stream timeout in milliseconds";
constexpr const char *kDeviceHelp =
    "The device to operate on, generally its serial number, but can be index based if used "
    "with the --index flag";
constexpr const char *kIndexHelp = "Treats the device as an index instead of serial number";
constexpr const char *kFleetDeviceHelp =
    "The device to operate on, generally its serial number, but can be index based if used "
    "with the --index flag; several separated by commas run at once";
constexpr const char *kAllHelp = "Operates on every device found instead of the DEVICE given";
constexpr const char *kParallelHelp = "How many devices are worked on at once (default 8)";
constexpr const char *kAllFlag = "--all";

constexpr const char *kHelpSubcommand = "help";
constexpr const char *kAddressHelp =
    "Opens the device at HOST:PORT instead of browsing for devices (repeatable): 192.0.2.7:4000, "
    "[2001:db8::7]:4000, [fe80::7%eth0]:4000 or a host name";
constexpr const char *kInterfaceOptionHelp =
    "Browses for devices on this network interface only (repeatable; loopback included when named)";
constexpr const char *kJsonHelp =
    "Writes each command's result as one JSON document on standard output";
constexpr const char *kTraceHelp = "Writes every frame sent and received to standard error";

// Whether a command runs over fleets (several DEVICEs or --all) is a column
// of its row, so the parser, the --all placeholder and the completion all
// read the same answer.
enum class Reach : bool { OneDevice, Fleet };

struct DeviceSubcommand {
    const char *name;
    const char *about;
    DeviceCommands::Kind kind;
    Reach reach;
};

constexpr std::array<DeviceSubcommand, 8> kDeviceSubcommands{{
    {"get-name", "", DeviceCommands::Kind::GetName, Reach::OneDevice},
    {"get-nickname", "", DeviceCommands::Kind::GetNickname, Reach::OneDevice},
    {"set-nickname", "", DeviceCommands::Kind::SetNickname, Reach::OneDevice},
    {"reset-nickname", "", DeviceCommands::Kind::ResetNickname, Reach::OneDevice},
    {"get-info", "Print various bits of information", DeviceCommands::Kind::GetInfo, Reach::Fleet},
    {"identify", "", DeviceCommands::Kind::Identify, Reach::OneDevice},
    {"get-status", "Print device status (status of each of its interfaces)",
     DeviceCommands::Kind::GetStatus, Reach::Fleet},
    {"update-firmware", "", DeviceCommands::Kind::UpdateFirmware, Reach::Fleet},
}};

struct InterfaceSubcommand {
    const char *name;
    InterfaceCommands::Kind kind;
    Reach reach;
};

constexpr std::array<InterfaceSubcommand, 10> kInterfaceSubcommands{{
    {"get-nickname", InterfaceCommands::Kind::GetNickname, Reach::OneDevice},
    {"set-nickname", InterfaceCommands::Kind::SetNickname, Reach::OneDevice},
    {"reset-nickname", InterfaceCommands::Kind::ResetNickname, Reach::OneDevice},
    {"identify", InterfaceCommands::Kind::Identify, Reach::OneDevice},
    {"get-eth-status", InterfaceCommands::Kind::GetEthStatus, Reach::OneDevice},
    {"get-eth-config", InterfaceCommands::Kind::GetEthConfig, Reach::OneDevice},
    {"set-eth-config", InterfaceCommands::Kind::SetEthConfig, Reach::Fleet},
    {"get-supported-eth-configs", InterfaceCommands::Kind::GetSupportedEthConfigs, Reach::OneDevice},
    {"get-tc10-state", InterfaceCommands::Kind::GetTc10State, Reach::OneDevice},
    {"send-tc10-command", InterfaceCommands::Kind::SendTc10Command, Reach::OneDevice},
}};

template <class Row, std::size_t N>
bool fleet_row(const std::array<Row, N> &rows, std::string_view subcommand) {
    for (const Row &row : rows)
        if (subcommand == row.name) return row.reach == Reach::Fleet;
    return false;
}

bool runs_over_fleets(std::string_view level, std::string_view subcommand) {
    if (level == "device") return fleet_row(kDeviceSubcommands, subcommand);
    return level == "interface" && fleet_row(kInterfaceSubcommands, subcommand);
}

struct Tc10Word {
    const char *word;
    ov_sdk_protocol::Tc10Command command;
};

constexpr std::array<Tc10Word, 2> kTc10Words{{
    {"WAKE", ov_sdk_protocol::Tc10Command::Wake},
    {"SLEEP", ov_sdk_protocol::Tc10Command::Sleep},
}};

// The parser's own number types wrap negative input, saturate large input
// and read leading zeros as octal, so numbers are taken as text and checked
// here.
CLI::Validator u64_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = parse_u64(value);
            return parsed ? std::string{}
                          : fmt::format("invalid value '{}': {}", value, parsed.error());
        },
        "", "");
}

constexpr const char *kInvalidUtf8 = "invalid UTF-8 was detected";

CLI::Validator address_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = ov_sdk_client::parse_host_port(value);
            return parsed ? std::string{}
                          : fmt::format("invalid address '{}': {}", value, parsed.error());
        },
        "", "");
}

// One serial number or position, or several separated by commas.
std::expected<std::vector<std::uint64_t>, std::string> parse_u64_list(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const std::size_t comma = text.find(',');
        auto parsed = parse_u64(text.substr(0, comma));
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        numbers.push_back(*parsed);
        if (comma == std::string_view::npos) return numbers;
        text.remove_prefix(comma + 1);
    }
}

CLI::Validator u64_list_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = parse_u64_list(value);
            return parsed ? std::string{}
                          : fmt::format("invalid value '{}': {}", value, parsed.error());
        },
        "", "");
}

CLI::Validator utf8_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            return is_valid_utf8(value) ? std::string{} : kInvalidUtf8;
        },
        "", "");
}

// Storage the parser writes into. A parser and its storage live for one
// parse only, so nothing of an earlier line leaks into the next.
struct Bound {
    std::string mdns_timeout;
    std::string tcp_timeout;
    CLI::Option *mdns_option = nullptr;
    CLI::Option *tcp_option = nullptr;
    bool verbose = false;
    bool vi = false;
    std::string device;
    bool index = false;
    std::string interface;
    std::string text;
    bool no_progress = false;
    std::string path;
    std::vector<std::string> config;
    std::string command;
    std::string shell;
    std::vector<std::string> help_path;
    std::vector<std::string> addresses;
    std::vector<std::string> interfaces;
    bool json = false;
    bool trace = false;
    bool all = false;
    std::string parallel;
    std::string interval;
    std::string listen;
    std::string token_file;
};

class CommandTree {
public:
    explicit CommandTree(const std::string &name) : app_("", name) {
        app_.set_help_flag("-h,--help", "Print help information");
        app_.require_subcommand(0, 1);
        app_.set_version_flag("-V,--version", fmt::format("{} {}", name, kVersion),
                              "Print version information");
        levels_needing_subcommand_.push_back(&app_);
    }

    CLI::App &app() { return app_; }
    Bound &bound() { return bound_; }
    const std::vector<ValueHint> &hints() const { return hints_; }

    void add_timeout_options(CLI::App &level) {
        bound_.mdns_option =
            level.add_option("--mdns-timeout", bound_.mdns_timeout, kMdnsTimeoutHelp)
                ->type_name("MDNS_TIMEOUT")
                ->check(u64_check());
        bound_.tcp_option = level.add_option("--tcp-timeout", bound_.tcp_timeout, kTcpTimeoutHelp)
                                ->type_name("TCP_TIMEOUT")
                                ->check(u64_check());
    }

    void add_reach_options() {
        auto *address = app_.add_option("--address", bound_.addresses, kAddressHelp)
                            ->type_name("HOST:PORT")
                            ->allow_extra_args(false)
                            ->check(address_check());
        app_.add_option("--interface", bound_.interfaces, kInterfaceOptionHelp)
            ->type_name("NAME")
            ->allow_extra_args(false)
            ->check(utf8_check())
            ->excludes(address);
        app_.add_flag("--json", bound_.json, kJsonHelp);
        app_.add_flag("--trace", bound_.trace, kTraceHelp);
    }

    void add_list_devices() {
        app_.add_subcommand("list-devices", "Lists all connected Nembra devices");
    }

    void add_device_commands() {
        CLI::App *device = add_level("device", "Operations on the Nembra devices");
        for (const DeviceSubcommand &entry : kDeviceSubcommands) {
            CLI::App *sub = device->add_subcommand(entry.name, entry.about);
            add_selection(*sub, entry.reach == Reach::Fleet);
            if (entry.kind == DeviceCommands::Kind::SetNickname) {
                add_text(*sub, "NEW_NICKNAME", bound_.text, "New device nickname");
            } else if (entry.kind == DeviceCommands::Kind::UpdateFirmware) {
                sub->add_flag("--no-progress", bound_.no_progress,
                              "Skips the progress bar during update");
                CLI::Option *path =
                    add_text(*sub, "FIRMWARE_PATH", bound_.path, "Path to the firmware file");
                hints_.push_back({path, {}, true});
            }
        }
        add_help_subcommand(*device);
    }

    void add_interface_commands() {
        CLI::App *interface =
            add_level("interface", "Operations on the individual ethernet interfaces");
        for (const InterfaceSubcommand &entry : kInterfaceSubcommands) {
            CLI::App *sub = interface->add_subcommand(entry.name, "");
            add_selection(*sub, entry.reach == Reach::Fleet);
            sub->add_option("INTERFACE", bound_.interface, "Interface to operate on")
                ->required()
                ->type_name("")
                ->check(u64_check());
            if (entry.kind == InterfaceCommands::Kind::SetNickname) {
                add_text(*sub, "NICKNAME", bound_.text, "New nickname");
            } else if (entry.kind == InterfaceCommands::Kind::SetEthConfig) {
                CLI::Option *config = sub->add_option("CONFIG", bound_.config, "Ethernet config")
                                          ->type_name("")
                                          ->expected(0, -1)
                                          ->check(utf8_check());
                hints_.push_back({config, eth_config_vocabulary(), false});
            } else if (entry.kind == InterfaceCommands::Kind::SendTc10Command) {
                std::vector<std::string> words;
                for (const Tc10Word &w : kTc10Words) words.emplace_back(w.word);
                CLI::Option *command =
                    sub->add_option("COMMAND", bound_.command, "Command to send")
                        ->required()
                        ->type_name(fmt::format("{{{}}}", fmt::join(words, ",")))
                        ->check(CLI::IsMember(words).description(""));
                hints_.push_back({command, words, false});
            }
        }
        add_help_subcommand(*interface);
    }

    void add_interactive() {
        app_.add_subcommand("interactive", "Launches an interactive session")
            ->add_flag("--vi", bound_.vi, "Use vi mode keybindings");
    }

    void add_watch() {
        app_.add_subcommand("watch", "Watches the devices and prints each change as it happens, until interrupted")
            ->add_option("--interval", bound_.interval, "Milliseconds between two polls of each device (default 1000)")
            ->type_name("MS")
            ->check(u64_check());
    }

    void add_serve() {
        CLI::App *serve = app_.add_subcommand(
            "serve", "Serves the devices' live view, actions and metrics over HTTP, until interrupted");
        serve->add_option("--listen", bound_.listen,
                          "Address to listen on (default 127.0.0.1:8080); beyond loopback changes need the token")
            ->type_name("HOST:PORT")
            ->check(address_check());
        serve->add_option("--interval", bound_.interval, "Milliseconds between two polls of each device (default 1000)")
            ->type_name("MS")
            ->check(u64_check());
        CLI::Option *token = serve->add_option("--token-file", bound_.token_file,
                                               "File whose first line is the token changes must carry")
                                 ->type_name("PATH");
        hints_.push_back({token, {}, true});
    }

    void add_completion() {
        std::vector<std::string> words;
        for (const ShellName &shell : kShellNames) words.emplace_back(shell.name);
        CLI::Option *shell =
            app_.add_subcommand("completion", "Prints the completion script for a shell")
                ->add_option("SHELL", bound_.shell, "The shell the script is for")
                ->required()
                ->type_name(fmt::format("{{{}}}", fmt::join(words, ",")))
                ->check(CLI::IsMember(words).description(""));
        hints_.push_back({shell, words, false});
    }

    void add_rescan_devices() {
        add_timeout_options(
            *app_.add_subcommand("rescan-devices", "Does a fresh scan for Nembra devices"));
    }

    void add_quit() { app_.add_subcommand("quit", "Exits the application"); }

    void finish() { add_help_subcommand(app_); }

    // Parses `words` (program name first). On success returns the names of
    // the chosen subcommands, outermost first; otherwise prints the parser's
    // text and returns the exit status.
    std::expected<std::vector<std::string>, ParseStop> parse(const std::vector<std::string> &given);

private:
    CLI::App *add_level(const char *name, const char *about) {
        CLI::App *level = app_.add_subcommand(name, about);
        level->require_subcommand(0, 1);
        levels_needing_subcommand_.push_back(level);
        return level;
    }

    // The device and interface commands share how a device is selected.
    // Those that run over fleets also take several devices, or --all (then
    // a placeholder stands for DEVICE: see parse) and --parallel.
    void add_selection(CLI::App &sub, bool fleet) {
        sub.add_option("DEVICE", bound_.device, fleet ? kFleetDeviceHelp : kDeviceHelp)
            ->required()
            ->type_name("")
            ->check(fleet ? u64_list_check() : u64_check());
        sub.add_flag("--index", bound_.index, kIndexHelp);
        if (!fleet) return;
        sub.add_flag(kAllFlag, bound_.all, kAllHelp);
        sub.add_option("--parallel", bound_.parallel, kParallelHelp)->type_name("N")->check(u64_check());
    }

    static CLI::Option *add_text(CLI::App &sub, const char *name, std::string &into,
                                 const char *help) {
        return sub.add_option(name, into, help)->required()->type_name("")->check(utf8_check());
    }

    void add_help_subcommand(CLI::App &level) {
        level
            .add_subcommand(kHelpSubcommand,
                            "Print this message or the help of the given subcommand(s)")
            ->add_option("SUBCOMMAND", bound_.help_path,
                         "The subcommand whose help message to display")
            ->type_name("")
            ->expected(0, -1);
    }

    bool needs_subcommand(const CLI::App *level) const {
        for (const CLI::App *l : levels_needing_subcommand_)
            if (l == level) return true;
        return false;
    }

    ParseStop print_help_of(CLI::App &level, std::string path);

    CLI::App app_;
    Bound bound_;
    std::vector<CLI::App *> levels_needing_subcommand_;
    std::vector<ValueHint> hints_;
};

std::size_t options_given(const CLI::App &level) {
    std::size_t count = 0;
    for (const CLI::Option *option : level.get_options()) count += option->count();
    return count;
}

CLI::App *find_subcommand(CLI::App &level, const std::string &name) {
    auto found =
        level.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

ParseStop CommandTree::print_help_of(CLI::App &level, std::string path) {
    CLI::App *target = &level;
    for (const std::string &name : bound_.help_path) {
        CLI::App *sub = find_subcommand(*target, name);
        if (sub == nullptr) {
            fmt::print(stderr, "{}",
                       CLI::FailureMessage::simple(
                           &app_, CLI::ParseError(
                                      fmt::format("The subcommand '{}' wasn't recognized", name),
                                      CLI::ExitCodes::ExtrasError)));
            return ExitStatus::Usage;
        }
        target = sub;
        path += " " + name;
    }
    fmt::print("{}", app_.get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal));
    return ExitStatus::Success;
}

// With --all a fleet command names no device; a placeholder takes the
// DEVICE position so the words after it keep theirs. Words after "--" are
// values, never --all.
std::vector<std::string> with_all_placeholder(std::vector<std::string> words) {
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--") return words;
        if ((words[i] != "device" && words[i] != "interface") || !runs_over_fleets(words[i], words[i + 1]))
            continue;
        const std::size_t sub = i + 1;
        for (std::size_t k = sub + 1; k < words.size() && words[k] != "--"; ++k)
            if (words[k] == kAllFlag) {
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(sub) + 1, "0");
                break;
            }
        return words;
    }
    return words;
}

std::expected<std::vector<std::string>, ParseStop> CommandTree::parse(
    const std::vector<std::string> &given) {
    const std::vector<std::string> words = with_all_placeholder(given);
    // The parser takes the words after the program name, last word first.
    std::vector<std::string> reversed(words.rbegin(), words.rend() - (words.empty() ? 0 : 1));
    if (reversed.empty()) {
        fmt::print(stderr, "{}", app_.help());
        return std::unexpected(ExitStatus::Usage);
    }
    try {
        app_.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        fmt::print("{}", app_.help());
        return std::unexpected(ExitStatus::Success);
    } catch (const CLI::CallForVersion &e) {
        fmt::print("{}\n", e.what());
        return std::unexpected(ExitStatus::Success);
    } catch (const CLI::ParseError &e) {
        fmt::print(stderr, "{}", CLI::FailureMessage::simple(&app_, e));
        return std::unexpected(ExitStatus::Usage);
    }

    std::vector<std::string> chosen;
    CLI::App *level = &app_;
    std::string path = app_.get_name();
    for (;;) {
        auto subs = level->get_subcommands();
        if (subs.empty()) {
            if (!needs_subcommand(level)) break;
            if (options_given(*level) == 0) {
                fmt::print(stderr, "{}", app_.help());
            } else {
                fmt::print(stderr, "{}",
                           CLI::FailureMessage::simple(&app_, CLI::RequiredError("A subcommand")));
            }
            return std::unexpected(ExitStatus::Usage);
        }
        CLI::App *sub = subs.front();
        if (sub->get_name() == kHelpSubcommand) return std::unexpected(print_help_of(*level, path));
        chosen.push_back(sub->get_name());
        path += " " + sub->get_name();
        level = sub;
    }
    return chosen;
}

std::uint64_t number_of(const std::string &text) {
    // The parser's check has already accepted the text.
    return parse_u64(text).value_or(0);
}

// The device a command names (the first of several, 0 with --all) and the
// fleet; one device stays a single-device command, so `devices` holds only
// several.
void select_from(const Bound &bound, std::uint64_t &device, FleetSelection &fleet) {
    fleet.all = bound.all;
    if (!bound.parallel.empty()) fleet.parallel = std::max<std::uint64_t>(number_of(bound.parallel), 1);
    device = 0;
    if (bound.all) return;
    // The parser's check has already accepted the text.
    std::vector<std::uint64_t> devices = parse_u64_list(bound.device).value_or(std::vector<std::uint64_t>{0});
    device = devices.front();
    if (devices.size() > 1) fleet.devices = std::move(devices);
}

std::optional<std::uint64_t> optional_number(const CLI::Option *option, const std::string &text) {
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return number_of(text);
}

DeviceCommands device_command(const std::string &name, const Bound &bound) {
    DeviceCommands command;
    for (const DeviceSubcommand &entry : kDeviceSubcommands)
        if (name == entry.name) command.kind = entry.kind;
    select_from(bound, command.device, command.fleet);
    command.index = bound.index;
    command.new_nickname = bound.text;
    command.no_progress = bound.no_progress;
    command.firmware_path = bound.path;
    return command;
}

InterfaceCommands interface_command(const std::string &name, const Bound &bound) {
    InterfaceCommands command;
    for (const InterfaceSubcommand &entry : kInterfaceSubcommands)
        if (name == entry.name) command.kind = entry.kind;
    select_from(bound, command.device, command.fleet);
    command.index = bound.index;
    command.interface = number_of(bound.interface);
    command.nickname = bound.text;
    command.config = bound.config;
    for (const Tc10Word &w : kTc10Words)
        if (bound.command == w.word) command.command = w.command;
    return command;
}

void declare_one_shot(CommandTree &tree) {
    tree.add_timeout_options(tree.app());
    tree.app().add_flag("--verbose", tree.bound().verbose, "Prints verbose output");
    tree.add_reach_options();
    tree.add_list_devices();
    tree.add_device_commands();
    tree.add_interface_commands();
    tree.add_interactive();
    tree.add_watch();
    tree.add_serve();
    tree.add_completion();
    tree.finish();
}

void declare_interactive(CommandTree &tree) {
    tree.add_list_devices();
    tree.add_device_commands();
    tree.add_interface_commands();
    tree.add_rescan_devices();
    tree.add_quit();
    tree.finish();
}

}  // namespace

std::expected<Args, ParseStop> parse_args(const std::vector<std::string> &words) {
    CommandTree tree(kProgramName);
    declare_one_shot(tree);

    auto chosen = tree.parse(words);
    if (!chosen) return std::unexpected(chosen.error());
    const Bound &bound = tree.bound();
    // Answered here like help: a completion script needs no device.
    if (chosen->front() == "completion") return std::unexpected(print_completion_script(bound.shell));
    Args args;
    args.mdns_timeout = optional_number(bound.mdns_option, bound.mdns_timeout);
    args.tcp_timeout = optional_number(bound.tcp_option, bound.tcp_timeout);
    args.verbose = bound.verbose;
    for (const std::string &text : bound.addresses)
        args.addresses.push_back(*ov_sdk_client::parse_host_port(text));
    args.interfaces = bound.interfaces;
    args.json = bound.json;
    args.trace = bound.trace;
    const std::string &top = chosen->front();
    if (top == "device") {
        args.command = device_command(chosen->at(1), bound);
    } else if (top == "interface") {
        args.command = interface_command(chosen->at(1), bound);
    } else if (top == "interactive") {
        args.command = Interactive{bound.vi};
    } else if (top == "watch") {
        args.command = Watch{bound.interval.empty() ? Watch{}.interval_ms : number_of(bound.interval)};
    } else if (top == "serve") {
        args.command = Serve{bound.listen, bound.interval, bound.token_file};
    } else {
        args.command = ListDevices{};
    }
    return args;
}

std::expected<InteractiveArgs, ParseStop> parse_interactive_args(
    const std::vector<std::string> &words) {
    CommandTree tree(words.empty() ? std::string(kProgramName) : words.front());
    declare_interactive(tree);

    auto chosen = tree.parse(words);
    if (!chosen) return std::unexpected(chosen.error());
    const Bound &bound = tree.bound();
    const std::string &top = chosen->front();
    if (top == "device") return device_command(chosen->at(1), bound);
    if (top == "interface") return interface_command(chosen->at(1), bound);
    if (top == "rescan-devices") {
        return RescanDevices{optional_number(bound.mdns_option, bound.mdns_timeout),
                             optional_number(bound.tcp_option, bound.tcp_timeout)};
    }
    if (top == "quit") return Quit{};
    return ListDevices{};
}

void inspect_command_line(
    CommandLine which,
    const std::function<void(const CLI::App &, const std::vector<ValueHint> &)> &inspect) {
    CommandTree tree(kProgramName);
    if (which == CommandLine::OneShot)
        declare_one_shot(tree);
    else
        declare_interactive(tree);
    inspect(tree.app(), tree.hints());
}

ParseStop refuse_invalid_utf8(const std::string &program_name) {
    CommandTree tree(program_name);
    fmt::print(stderr, "{}",
               CLI::FailureMessage::simple(&tree.app(), CLI::ValidationError(kInvalidUtf8)));
    return ExitStatus::Usage;
}

}  // namespace ov_client
