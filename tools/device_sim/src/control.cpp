// Control lines: split into words, looked up in one table of commands, each
// an edit of the device's live description or a lifecycle step.
#include "ov_device_sim/control.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ov_device_sim/simulated_device.hpp"

namespace ov_device_sim {
namespace {

using Result = std::expected<void, std::string>;

// A parsed control line; both views point into the caller's text and are valid only while it
// lives.
struct Line {
    std::vector<std::string_view> words;
    std::string_view rest_after_serial;  // the text after the serial number, spaces trimmed
};

// Words are split on spaces and tabs. When the third word starts, the text from there on is kept
// whole, so "nickname 42  Lab  bench " gives the words nickname, 42, Lab, bench and the rest "Lab
// bench".
Line split(std::string_view text) {
    Line line;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        if (line.words.size() == 2) line.rest_after_serial = text.substr(i);
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        line.words.push_back(text.substr(start, i - start));
    }
    // Leading blanks were already skipped before the rest was taken; only the trailing ones remain
    // to trim.
    while (!line.rest_after_serial.empty() &&
           (line.rest_after_serial.back() == ' ' || line.rest_after_serial.back() == '\t'))
        line.rest_after_serial.remove_suffix(1);
    return line;
}

// Decimal only, and the whole word must be consumed: "12x", "-1", "" and values beyond 64 bits all
// give nullopt.
std::optional<std::uint64_t> number(std::string_view word) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// What a command works on: the simulator, the announcer, the device's index,
// and the words after the serial number.
struct Target {
    Simulator &simulator;
    // Null when nothing is announced; lifecycle commands then skip the announcer.
    Announcer *announcer;
    std::size_t device;
    // Views into the Line built in apply_control_line, valid only during the command.
    std::span<const std::string_view> args;
    std::string_view rest;
};

// Edits one interface of the target, named by the first argument.
Result edit_interface(Target &t, const std::function<Result(InterfaceSpec &)> &change) {
    // The index is parsed before the device lock is taken; the bounds check runs inside edit,
    // against the spec as it is under the lock.
    if (t.args.empty()) return std::unexpected("interface index missing");
    const auto index = number(t.args[0]);
    if (!index) return std::unexpected(fmt::format("bad interface index {}", t.args[0]));
    Result result;
    t.simulator.edit(t.device, [&](DeviceSpec &spec) {
        if (*index >= spec.interfaces.size())
            result = std::unexpected(fmt::format("no interface {}", *index));
        else
            result = change(spec.interfaces[*index]);
    });
    return result;
}

Result link(Target &t) {
    if (t.args.size() != 2 || (t.args[1] != "up" && t.args[1] != "down"))
        return std::unexpected("expected: link SERIAL IF up|down");
    return edit_interface(t, [&](InterfaceSpec &i) -> Result {
        // link_state is stored as 1 for up and 0 for down.
        i.link_state = t.args[1] == "up" ? 1 : 0;
        return {};
    });
}

Result speed(Target &t) {
    using namespace link_mode;
    struct Word {
        std::string_view word;
        std::uint16_t bits;
    };
    constexpr std::array<Word, 3> speeds{{{"10", kMbit10}, {"100", kMbit100}, {"1000", kMbit1000}}};
    constexpr std::array<Word, 2> duplexes{{{"full", kFullDuplex}, {"half", kHalfDuplex}}};
    const auto find = [](const auto &table, std::string_view word) -> std::optional<std::uint16_t> {
        for (const Word &w : table)
            if (w.word == word) return w.bits;
        return std::nullopt;
    };
    const auto bits = t.args.size() >= 2 ? find(speeds, t.args[1]) : std::nullopt;
    // The duplex is optional and defaults to full, so "speed 42 0 100" sets 100 Mbit full duplex.
    const auto duplex = t.args.size() == 3 ? find(duplexes, t.args[2]) : std::optional<std::uint16_t>(kFullDuplex);
    // The size checks follow the lookups, which already guard their own indexes, so every bad form
    // yields the same usage message.
    if (t.args.size() < 2 || t.args.size() > 3 || !bits || !duplex)
        return std::unexpected("expected: speed SERIAL IF 10|100|1000 [full|half]");
    return edit_interface(t, [&](InterfaceSpec &i) -> Result {
        constexpr std::uint16_t kSpeedAndDuplex = kMbit10 | kMbit100 | kMbit1000 | kHalfDuplex | kFullDuplex;
        // Clears every speed and duplex bit, then sets one of each; other bits, such as the role,
        // are kept.
        i.link_mode = static_cast<std::uint16_t>((i.link_mode & ~kSpeedAndDuplex) | *bits | *duplex);
        return {};
    });
}

Result role(Target &t) {
    using namespace link_mode;
    if (t.args.size() != 2 || (t.args[1] != "leader" && t.args[1] != "follower"))
        return std::unexpected("expected: role SERIAL IF leader|follower");
    return edit_interface(t, [&](InterfaceSpec &i) -> Result {
        const std::uint16_t bit = t.args[1] == "leader" ? kLeader : kFollower;
        // The leader and follower bits are exclusive: both are cleared before one is set.
        i.link_mode = static_cast<std::uint16_t>((i.link_mode & ~(kLeader | kFollower)) | bit);
        return {};
    });
}

Result nickname(Target &t) {
    // Takes the rest of the line without checking the word count, so spaces survive, and a line
    // with nothing after the serial sets an empty nickname.
    t.simulator.edit(t.device, [&](DeviceSpec &spec) { spec.nickname = std::string(t.rest); });
    return {};
}

Result firmware(Target &t) {
    if (t.args.size() != 1) return std::unexpected("expected: firmware SERIAL VERSION");
    t.simulator.edit(t.device, [&](DeviceSpec &spec) { spec.firmware_version = std::string(t.args[0]); });
    return {};
}

Result silent(Target &t) {
    t.simulator.add_fault(t.device, Fault::silent(kAnyCommand));
    return {};
}

Result answer(Target &t) {
    // Undoes silent by clearing the device's faults.
    t.simulator.clear_faults(t.device);
    return {};
}

Result leave(Target &t) {
    // The announcement is withdrawn before the device stops; whether anything was withdrawn is not
    // reported.
    if (t.announcer) t.announcer->withdraw(t.device);
    return t.simulator.stop_device(t.device);
}

Result come_back(Target &t) {
    // The device serves again before it is announced, so an announcing error is reported while the
    // device already listens.
    if (auto served = t.simulator.restart_device(t.device); !served) return served;
    if (t.announcer) return t.announcer->announce_again(t.device);
    return {};
}

struct Command {
    std::string_view word;
    Result (*run)(Target &);
};

// The control word "return" runs come_back; a word has to appear here to be accepted at all.
constexpr std::array<Command, 9> kCommands{{
    {"link", link},
    {"speed", speed},
    {"role", role},
    {"nickname", nickname},
    {"firmware", firmware},
    {"silent", silent},
    {"answer", answer},
    {"leave", leave},
    {"return", come_back},
}};

}  // namespace

bool is_control_command(std::string_view word) {
    for (const Command &c : kCommands)
        if (c.word == word) return true;
    return false;
}

// Blank lines and lines starting with '#' give an empty string, meaning no answer; any other line
// gives "ok" or "error: ...".
std::string apply_control_line(Simulator &simulator, Announcer *announcer, std::string_view text) {
    const Line line = split(text);
    if (line.words.empty() || line.words[0].starts_with('#')) return {};
    const Command *command = nullptr;
    for (const Command &c : kCommands)
        if (c.word == line.words[0]) command = &c;
    if (command == nullptr) return fmt::format("error: unknown command {}", line.words[0]);
    if (line.words.size() < 2) return fmt::format("error: {} needs a serial number", line.words[0]);
    const auto serial = number(line.words[1]);
    const auto device = serial ? simulator.find_by_serial(*serial) : std::nullopt;
    if (!device) return fmt::format("error: no device with serial number {}", line.words[1]);
    // subspan(2) is in range because at least two words were checked above.
    Target target{simulator, announcer, *device, std::span(line.words).subspan(2), line.rest_after_serial};
    const Result result = command->run(target);
    return result ? std::string("ok") : "error: " + result.error();
}

}  // namespace ov_device_sim
