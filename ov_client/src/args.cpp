// Declares the command tree to the argument parser from the rows of its
// commands and hands back what a successful parse chose. The parser's own
// exceptions stop here.
#include "args.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "command_table.hpp"
#include "completion_script.hpp"
#include "option_checks.hpp"
#include "serve_launch.hpp"
#include "watch_command.hpp"

namespace ov_client {

namespace {

constexpr const char *kMdnsTimeoutHelp =
    "Adjusts the MDNS scan timeout in milliseconds (shorter timeout means faster device scan)";
constexpr const char *kTcpTimeoutHelp = "Adjusts the TCP stream timeout in milliseconds";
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

// `completion` is answered by the parser, like help: a script needs no device.
struct Completion {
    std::string shell;
};

// What a parse chose, among the commands of both command lines.
using Chosen = std::variant<std::monostate, ListDevices, DeviceCommands, InterfaceCommands, Interactive, Watch,
                            Serve, Completion, RescanDevices, Quit>;

// Which command line a top-level command belongs to.
enum class Lines : std::uint8_t { OneShot, Session, Both };

// Declares a top-level command's own values on `sub`, bound into `into`; a
// command that declares subcommands is a level of commands.
template <class Own>
using DeclareTop = void (*)(CLI::App &sub, Own &into, std::vector<ValueHint> &hints);

template <class Own_>
struct TopRow {
    using Own = Own_;
    const char *name;
    const char *help;
    Lines lines;
    DeclareTop<Own> declare;  // nullptr: no values
    // For a command that needs no scan for devices (it watches on its own,
    // or hands over to another program): the function that runs it. The
    // others run on the devices found (entry.cpp) or in the session.
    Status (*without_scan)(const Args &, const Own &) = nullptr;
};

CLI::Option *add_number(CLI::App &level, const char *name, std::optional<std::uint64_t> &into, const char *help) {
    return level
        .add_option_function<std::string>(
            name, [&into](const std::string &text) { into = checked_number(text); }, help)
        ->check(u64_check());
}

void add_timeout_options(CLI::App &level, std::optional<std::uint64_t> &mdns, std::optional<std::uint64_t> &tcp) {
    add_number(level, "--mdns-timeout", mdns, kMdnsTimeoutHelp)->type_name("MDNS_TIMEOUT");
    add_number(level, "--tcp-timeout", tcp, kTcpTimeoutHelp)->type_name("TCP_TIMEOUT");
}

void declare_interactive(CLI::App &sub, Interactive &into, std::vector<ValueHint> &) {
    sub.add_flag("--vi", into.vi, "Use vi mode keybindings");
}

void declare_watch(CLI::App &sub, Watch &into, std::vector<ValueHint> &) {
    sub.add_option_function<std::string>(
           "--interval", [&into](const std::string &text) { into.interval_ms = checked_number(text); },
           "Milliseconds between two polls of each device (default 1000)")
        ->type_name("MS")
        ->check(u64_check());
}

void declare_serve(CLI::App &sub, Serve &into, std::vector<ValueHint> &hints) {
    sub.add_option("--listen", into.listen,
                   "Address to listen on (default 127.0.0.1:8080); beyond loopback the API needs the token")
        ->type_name("HOST:PORT")
        ->check(address_check());
    sub.add_option("--interval", into.interval, "Milliseconds between two polls of each device (default 1000)")
        ->type_name("MS")
        ->check(u64_check());
    CLI::Option *token =
        sub.add_option("--token-file", into.token_file, "File whose first line is the token the API must be given")
            ->type_name("PATH");
    hints.push_back({token, {}, true});
}

void declare_completion(CLI::App &sub, Completion &into, std::vector<ValueHint> &hints) {
    std::vector<std::string> words;
    for (const ShellName &shell : kShellNames) words.emplace_back(shell.name);
    CLI::Option *shell = sub.add_option("SHELL", into.shell, "The shell the script is for")
                             ->required()
                             ->type_name(fmt::format("{{{}}}", fmt::join(words, ",")))
                             ->check(CLI::IsMember(words).description(""));
    hints.push_back({shell, words, false});
}

void declare_rescan(CLI::App &sub, RescanDevices &into, std::vector<ValueHint> &) {
    add_timeout_options(sub, into.mdns_timeout, into.tcp_timeout);
}

// The top level of both command lines, in the order their help lists it.
inline constexpr std::tuple kTopRows{
    TopRow<ListDevices>{"list-devices", "Lists all connected Nembra devices", Lines::Both, nullptr},
    TopRow<DeviceCommands>{"device", "Operations on the Nembra devices", Lines::Both, declare_device_commands},
    TopRow<InterfaceCommands>{"interface", "Operations on the individual ethernet interfaces", Lines::Both,
                              declare_interface_commands},
    TopRow<Interactive>{"interactive", "Launches an interactive session", Lines::OneShot, declare_interactive},
    TopRow<Watch>{"watch", "Watches the devices and prints each change as it happens, until interrupted",
                  Lines::OneShot, declare_watch, run_watch},
    TopRow<Serve>{"serve", "Serves the devices' live view, actions and metrics over HTTP, until interrupted",
                  Lines::OneShot, declare_serve, run_serve},
    TopRow<Completion>{"completion", "Prints the completion script for a shell", Lines::OneShot,
                       declare_completion},
    TopRow<RescanDevices>{"rescan-devices", "Does a fresh scan for Nembra devices", Lines::Session,
                          declare_rescan},
    TopRow<Quit>{"quit", "Exits the application", Lines::Session, nullptr},
};

// Whether `word` is the name of a top-level command: far cheaper than asking
// the parser, which makes a list of its subcommands each time.
bool names_a_command(const std::string &word) {
    // Every command's name starts with a lower-case letter; options and
    // addresses do not.
    if (word.empty() || word[0] < 'a' || word[0] > 'z') return false;
    return std::apply([&](const auto &...row) { return ((word == row.name) || ...); }, kTopRows);
}

const CLI::App *find_subcommand(const CLI::App &level, const std::string &name) {
    auto found =
        level.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

std::size_t options_given(const CLI::App &level) {
    std::size_t count = 0;
    for (const CLI::Option *option : level.get_options()) count += option->count();
    return count;
}

// The parser for one command line and what it fills. A parser lives for one
// parse only, so nothing of an earlier line leaks into the next.
class CommandTree {
public:
    // With `words`, the line about to be parsed, only the commands it names
    // are declared whole; the others get their name and help, which is all
    // the parser and the help's list of commands need of them. Building the
    // whole tree costs more than parsing a line with two hundred words.
    CommandTree(const std::string &name, Lines lines, const std::vector<std::string> *words = nullptr)
        : app_("", name) {
        app_.set_help_flag("-h,--help", "Print help information");
        app_.require_subcommand(0, 1);
        app_.set_version_flag("-V,--version", fmt::format("{} {}", name, kVersion),
                              "Print version information");
        levels_needing_subcommand_.push_back(&app_);
        if (lines == Lines::OneShot) declare_top_options();
        std::apply([&](const auto &...row) { (declare_top(row, lines, words), ...); }, kTopRows);
        add_help_subcommand(app_);
    }
    CommandTree(const CommandTree &) = delete;
    CommandTree &operator=(const CommandTree &) = delete;

    CLI::App &app() { return app_; }
    const std::vector<ValueHint> &hints() const { return hints_; }
    // The top-level options of the process arguments.
    const Args &options() const { return options_; }
    Chosen &chosen() { return chosen_; }

    // Parses `words` (program name first). On success chosen() holds the
    // command; otherwise the parser's text is printed and the exit status
    // returned.
    std::expected<void, ParseStop> parse(const std::vector<std::string> &given);

private:
    void declare_top_options() {
        add_timeout_options(app_, options_.mdns_timeout, options_.tcp_timeout);
        app_.add_flag("--verbose", options_.verbose, "Prints verbose output");
        auto *address =
            app_.add_option_function<std::vector<std::string>>(
                    "--address",
                    [this](const std::vector<std::string> &texts) {
                        // The check has accepted every text.
                        for (const std::string &text : texts)
                            options_.addresses.push_back(*ov_sdk_client::parse_host_port(text));
                    },
                    kAddressHelp)
                ->type_name("HOST:PORT")
                ->allow_extra_args(false)
                ->check(address_check());
        app_.add_option("--interface", options_.interfaces, kInterfaceOptionHelp)
            ->type_name("NAME")
            ->allow_extra_args(false)
            ->check(utf8_check())
            ->excludes(address);
        app_.add_flag("--json", options_.json, kJsonHelp);
        app_.add_flag("--trace", options_.trace, kTraceHelp);
    }

    // A top-level command from its row, when it belongs to this command
    // line. Its values are bound into a struct of its own, which the
    // parser's callback hands over when it is the command chosen (after the
    // callbacks of the subcommand below it).
    template <class Row>
    void declare_top(const Row &row, Lines lines, const std::vector<std::string> *words) {
        if (row.lines != Lines::Both && row.lines != lines) return;
        CLI::App *sub = app_.add_subcommand(row.name, row.help);
        if (words != nullptr && !std::ranges::any_of(*words, [&](const std::string &word) {
                return !word.empty() && word[0] == row.name[0] && word == row.name;
            }))
            return;
        auto own = std::make_shared<typename Row::Own>();
        if (row.declare != nullptr) row.declare(*sub, *own, hints_);
        sub->final_callback([own, this] { chosen_ = std::move(*own); });
        if (sub->get_subcommands([](const CLI::App *) { return true; }).empty()) return;
        sub->require_subcommand(0, 1);
        levels_needing_subcommand_.push_back(sub);
        add_help_subcommand(*sub);
    }

    void add_help_subcommand(CLI::App &level) {
        level
            .add_subcommand(kHelpSubcommand,
                            "Print this message or the help of the given subcommand(s)")
            ->add_option("SUBCOMMAND", help_path_,
                         "The subcommand whose help message to display")
            ->type_name("")
            ->expected(0, -1);
    }

    bool needs_subcommand(const CLI::App *level) const {
        for (const CLI::App *l : levels_needing_subcommand_)
            if (l == level) return true;
        return false;
    }

    // With --all a fleet command names no device; a placeholder takes the
    // DEVICE position so the words after it keep theirs. Words after "--"
    // are values, never --all.
    std::vector<std::string> with_all_placeholder(std::vector<std::string> words) const;

    ParseStop print_help_of(const CLI::App &level, std::string path);

    CLI::App app_;
    Args options_;
    Chosen chosen_;
    std::vector<std::string> help_path_;
    std::vector<CLI::App *> levels_needing_subcommand_;
    std::vector<ValueHint> hints_;
};

std::vector<std::string> CommandTree::with_all_placeholder(std::vector<std::string> words) const {
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--") return words;
        if (!names_a_command(words[i])) continue;
        const CLI::App *level = find_subcommand(app_, words[i]);
        const CLI::App *sub = level == nullptr ? nullptr : find_subcommand(*level, words[i + 1]);
        if (sub == nullptr || sub->get_option_no_throw(kAllFlag) == nullptr) continue;
        const std::size_t at = i + 1;
        for (std::size_t k = at + 1; k < words.size() && words[k] != "--"; ++k)
            if (words[k] == kAllFlag) {
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, "0");
                break;
            }
        return words;
    }
    return words;
}

ParseStop CommandTree::print_help_of(const CLI::App &level, std::string path) {
    const CLI::App *target = &level;
    for (const std::string &name : help_path_) {
        const CLI::App *sub = find_subcommand(*target, name);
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

std::expected<void, ParseStop> CommandTree::parse(const std::vector<std::string> &given) {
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
        path += " " + sub->get_name();
        level = sub;
    }
    return {};
}

// The chosen command as one of `Result`'s alternatives; the tree of each
// command line declares only commands that are.
template <class Result>
Result as(Chosen chosen) {
    return std::visit(
        [](auto &&command) -> Result {
            if constexpr (std::is_constructible_v<Result, decltype(command)>)
                return Result(std::move(command));
            else
                return Result{};
        },
        std::move(chosen));
}

template <class T, class Variant>
struct IsAlternative;
template <class T, class... Alternatives>
struct IsAlternative<T, std::variant<Alternatives...>> : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};

template <class Row>
void run_without_scan(const Row &row, const Args &args, std::optional<Status> &status) {
    if constexpr (IsAlternative<typename Row::Own, Commands>::value) {
        const auto *own = std::get_if<typename Row::Own>(&args.command);
        if (own != nullptr && row.without_scan != nullptr) status = row.without_scan(args, *own);
    }
}

}  // namespace

std::optional<Status> run_without_scan(const Args &args) {
    std::optional<Status> status;
    std::apply([&](const auto &...row) { (run_without_scan(row, args, status), ...); }, kTopRows);
    return status;
}

std::expected<Args, ParseStop> parse_args(const std::vector<std::string> &words) {
    CommandTree tree(kProgramName, Lines::OneShot, &words);
    if (auto parsed = tree.parse(words); !parsed) return std::unexpected(parsed.error());
    if (const auto *completion = std::get_if<Completion>(&tree.chosen()))
        return std::unexpected(print_completion_script(completion->shell));
    Args args = tree.options();
    args.command = as<Commands>(std::move(tree.chosen()));
    return args;
}

std::expected<InteractiveArgs, ParseStop> parse_interactive_args(
    const std::vector<std::string> &words) {
    CommandTree tree(words.empty() ? std::string(kProgramName) : words.front(), Lines::Session, &words);
    if (auto parsed = tree.parse(words); !parsed) return std::unexpected(parsed.error());
    return as<InteractiveArgs>(std::move(tree.chosen()));
}

void inspect_command_line(
    CommandLine which,
    const std::function<void(const CLI::App &, const std::vector<ValueHint> &)> &inspect) {
    CommandTree tree(kProgramName, which == CommandLine::OneShot ? Lines::OneShot : Lines::Session);
    inspect(tree.app(), tree.hints());
}

ParseStop refuse_invalid_utf8(const std::string &program_name) {
    CommandTree tree(program_name, Lines::Session);
    fmt::print(stderr, "{}",
               CLI::FailureMessage::simple(&tree.app(), CLI::ValidationError(kInvalidUtf8)));
    return ExitStatus::Usage;
}

}  // namespace ov_client
