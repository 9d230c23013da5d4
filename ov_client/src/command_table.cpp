// The parser's side of the device and interface subcommands: how each
// chooses its device and interface, and how each declares its own values.
#include "command_table.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "eth_config_words.hpp"
#include "option_checks.hpp"

namespace ov_client {

namespace {

// Help for DEVICE on commands whose row reach is OneDevice; the fleet text below adds the
// comma-separated form.
constexpr const char *kDeviceHelp =
    "The device to operate on, generally its serial number, but can be index based if used "
    "with the --index flag";
constexpr const char *kFleetDeviceHelp =
    "The device to operate on, generally its serial number, but can be index based if used "
    "with the --index flag; several separated by commas run at once";
constexpr const char *kIndexHelp = "Treats the device as an index instead of serial number";
constexpr const char *kAllHelp = "Operates on every device found instead of the DEVICE given";
constexpr const char *kParallelHelp = "How many devices are worked on at once (default 8)";

struct Tc10Word {
    const char *word;
    ov_sdk_protocol::Tc10Command command;
};

// The accepted words, the shown type name, the completion hint and the mapping back to a command
// all come from this one table, so a new word needs only a new row.
constexpr std::array<Tc10Word, 2> kTc10Words{{
    {"WAKE", ov_sdk_protocol::Tc10Command::Wake},
    {"SLEEP", ov_sdk_protocol::Tc10Command::Sleep},
}};

// Declares a required value with an empty type name whose text must be UTF-8, and returns the
// option so callers can attach a hint to it.
CLI::Option *add_text(CLI::App &sub, const char *name, std::string &into, const char *help) {
    return sub.add_option(name, into, help)->required()->type_name("")->check(utf8_check());
}

// The device and interface commands share how a device is selected: its
// serial number or position. Those that run over fleets also take several
// devices, or --all (the parser puts a placeholder where DEVICE stands) and
// --parallel. One device stays a single-device command, so `fleet.devices`
// holds only several.
template <class Command>
void declare_selection(CLI::App &sub, Command &into, Reach reach) {
    const bool fleet = reach == Reach::Fleet;
    // The DEVICE callback fills `device` from the first number and moves the whole list into
    // `fleet.devices` only when there are two or more. For example, "3,7" gives device 3 and
    // devices {3,7}, while "5" gives device 5 and leaves devices empty. If the text does not parse
    // as a list, a single 0 stands in, so front() always has an element.
    sub.add_option_function<std::string>(
           "DEVICE",
           [&into](const std::string &text) {
               std::vector<std::uint64_t> devices = parse_u64_list(text).value_or(std::vector<std::uint64_t>{0});
               into.device = devices.front();
               if (devices.size() > 1) into.fleet.devices = std::move(devices);
           },
           fleet ? kFleetDeviceHelp : kDeviceHelp)
        ->required()
        ->type_name("")
        ->check(fleet ? u64_list_check() : u64_check());
    sub.add_flag("--index", into.index, kIndexHelp);
    // One-device commands stop here. They get no --all or --parallel, so their fleet keeps its
    // defaults: all false and parallel 8.
    if (!fleet) return;
    sub.add_flag("--all", into.fleet.all, kAllHelp);
    // The parallel count is clamped to at least 1, so --parallel 0 works one device at a time.
    sub.add_option_function<std::string>(
           "--parallel",
           [&into](const std::string &text) { into.fleet.parallel = std::max<std::uint64_t>(checked_number(text), 1); },
           kParallelHelp)
        ->type_name("N")
        ->check(u64_check());
}

// Declared right after DEVICE in declare_row, so INTERFACE is the second positional and the
// command's own values follow it.
void declare_interface_number(CLI::App &sub, InterfaceCommands &into) {
    sub.add_option_function<std::string>(
           "INTERFACE", [&into](const std::string &text) { into.interface = checked_number(text); },
           "Interface to operate on")
        ->required()
        ->type_name("")
        ->check(u64_check());
}

// A subcommand of `level` from its row. Its own values are bound into a
// struct of their own, which the parser's callback hands over when this is
// the subcommand chosen.
template <class Row, class Command>
void declare_row(CLI::App &level, const Row &row, Command &into, std::vector<ValueHint> &hints) {
    CLI::App *sub = level.add_subcommand(row.name, row.help);
    declare_selection(*sub, into, row.reach);
    if constexpr (std::is_same_v<Command, InterfaceCommands>) declare_interface_number(*sub, into);
    // The own values live behind a shared_ptr because the bindings made by row.declare point into
    // *own after this function returns. The final callback keeps it alive through its capture.
    // Each subcommand gets its own struct, so values typed for one subcommand never land in
    // another's.
    auto own = std::make_shared<typename Row::Own>();
    // A null declare leaves the default-constructed own struct, which is then moved into
    // `operation` unchanged.
    if (row.declare != nullptr) row.declare(*sub, *own, hints);
    sub->final_callback([own, &into] { into.operation = std::move(*own); });
}

}  // namespace

void declare_new_nickname(CLI::App &sub, device_command::SetNickname &into, std::vector<ValueHint> &) {
    add_text(sub, "NEW_NICKNAME", into.new_nickname, "New device nickname");
}

void declare_firmware(CLI::App &sub, device_command::UpdateFirmware &into, std::vector<ValueHint> &hints) {
    sub.add_flag("--no-progress", into.no_progress, "Skips the progress bar during update");
    CLI::Option *path = add_text(sub, "FIRMWARE_PATH", into.firmware_path, "Path to the firmware file");
    // No word list, but file names fit FIRMWARE_PATH.
    hints.push_back({path, {}, true});
}

void declare_nickname(CLI::App &sub, interface_command::SetNickname &into, std::vector<ValueHint> &) {
    add_text(sub, "NICKNAME", into.nickname, "New nickname");
}

void declare_eth_config(CLI::App &sub, interface_command::SetEthConfig &into, std::vector<ValueHint> &hints) {
    // CONFIG takes zero or more words and is not required. The vocabulary goes only into the
    // completion hint, not into a check, so any UTF-8 word is accepted here.
    CLI::Option *config = sub.add_option("CONFIG", into.config, "Ethernet config")
                              ->type_name("")
                              ->expected(0, -1)
                              ->check(utf8_check());
    hints.push_back({config, eth_config_vocabulary(), false});
}

void declare_tc10_command(CLI::App &sub, interface_command::SendTc10Command &into,
                          std::vector<ValueHint> &hints) {
    std::vector<std::string> words;
    for (const Tc10Word &w : kTc10Words) words.emplace_back(w.word);
    // By the time the callback runs, the IsMember check has limited the word to the table, so the
    // loop finds exactly one match.
    CLI::Option *command = sub.add_option_function<std::string>(
                                  "COMMAND",
                                  [&into](const std::string &word) {
                                      for (const Tc10Word &w : kTc10Words)
                                          if (word == w.word) into.command = w.command;
                                  },
                                  "Command to send")
                               ->required()
                               ->type_name(fmt::format("{{{}}}", fmt::join(words, ",")))
                               ->check(CLI::IsMember(words).description(""));
    hints.push_back({command, words, false});
}

void declare_device_commands(CLI::App &level, DeviceCommands &into, std::vector<ValueHint> &hints) {
    // The comma fold declares the rows in tuple order, so the subcommands appear in that order.
    // Every row binds its selection into the same `into`.
    std::apply([&](const auto &...row) { (declare_row(level, row, into, hints), ...); }, rows::kDevice);
}

void declare_interface_commands(CLI::App &level, InterfaceCommands &into, std::vector<ValueHint> &hints) {
    std::apply([&](const auto &...row) { (declare_row(level, row, into, hints), ...); }, rows::kInterface);
}

}  // namespace ov_client
