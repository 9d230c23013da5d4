// Text and JSON of a watch event, both read from the event's views before
// and after the change.
#include "watch_render.hpp"

#include <array>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error.hpp"
#include "ov_sdk_client/util.hpp"
#include "printed_names.hpp"
#include "text_render.hpp"
#include "json_words.hpp"

namespace ov_client {
namespace {

// The machine word of each kind of change, indexed by its value.
constexpr std::array<const char *, 9> kChangeWords{{
    "appeared",
    "left",
    "unreachable",
    "back",
    "link",
    "speed",
    "role",
    "nickname",
    "firmware_version",
}};

using nlohmann::json;
using ov_sdk_client::WatchChange;
// The words are indexed by the enum's numeric value. This check holds only if the kinds run from 0
// up to FirmwareVersion, in the same order as the table.
static_assert(kChangeWords.size() == static_cast<std::size_t>(WatchChange::FirmwareVersion) + 1,
              "one word per kind of change");
using ov_sdk_client::WatchedDevice;
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::InterfaceStatus;

std::string utc(std::chrono::system_clock::time_point time) {
    // Flooring to whole seconds keeps fractions out, giving for example "…T12:34:56Z".
    return fmt::format("{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(time));
}

// "up, 100Mbit Full Duplex, Leader" or "down".
std::string link_text(const InterfaceStatus &status) {
    // Any state other than Up prints just its machine word from link_word.
    if (status.link_state != EthLinkState::Up) return std::string(link_word(status.link_state));
    return fmt::format("up, {}, {}", speed_name(status.speed), role_name(status.role));
}

// The text is escaped before the quotes are added, so an empty nickname shows as "".
std::string quoted(const std::string &device_text) { return fmt::format("\"{}\"", terminal_text(device_text)); }

std::string what_changed(const ov_sdk_client::WatchEvent &e) {
    const WatchedDevice &was = e.before;
    const WatchedDevice &is = e.after;
    // Device-level changes carry no interface, and for them the default 0 is never read. Interface
    // changes look up both snapshots with at(), which throws std::out_of_range if the index is
    // missing from either one.
    const std::size_t i = e.interface.value_or(0);
    switch (e.change) {
    case WatchChange::Appeared:
        return fmt::format("appeared at {} ({}, firmware {}, {} interfaces)", is.address, terminal_text(is.name),
                           terminal_text(is.firmware_version), is.interfaces.size());
    case WatchChange::Left:
        return "left";
    case WatchChange::Unreachable:
        // An unreachable device without a recorded error prints "no answer".
        return fmt::format("unreachable ({})", is.error ? client_error_message(*is.error) : "no answer");
    case WatchChange::Back:
        return fmt::format("back at {}", is.address);
    case WatchChange::Link:
        return fmt::format("if{} link {} (was {})", i, link_text(is.interfaces.at(i)), link_text(was.interfaces.at(i)));
    case WatchChange::Speed:
        return fmt::format("if{} speed {} (was {})", i, speed_name(is.interfaces.at(i).speed),
                           speed_name(was.interfaces.at(i).speed));
    case WatchChange::Role:
        return fmt::format("if{} role {} (was {})", i, role_name(is.interfaces.at(i).role),
                           role_name(was.interfaces.at(i).role));
    case WatchChange::Nickname:
        return fmt::format("nickname {} (was {})", quoted(is.nickname), quoted(was.nickname));
    case WatchChange::FirmwareVersion:
        return fmt::format("firmware {} (was {})", terminal_text(is.firmware_version),
                           terminal_text(was.firmware_version));
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

// Speed, duplex and role are null while the link is down.
json interface_json(std::size_t index, const InterfaceStatus &status) {
    // Link, link text and index are always present. Speed, duplex and role become JSON null for
    // every state other than Up.
    const bool up = status.link_state == EthLinkState::Up;
    return {{"index", index},
            {"link", link_word(status.link_state)},
            {"link_text", link_state_name(status.link_state)},
            {"speed_mbps", up ? json(speed_mbps(status.speed)) : json(nullptr)},
            {"duplex", up ? json(duplex_word(status.speed)) : json(nullptr)},
            {"role", up ? json(role_word(status.role)) : json(nullptr)}};
}

}  // namespace

nlohmann::json watch_device_json(const WatchedDevice &d) {
    json interfaces = json::array();
    // Each interface's index is its position in the device's list.
    for (std::size_t i = 0; i < d.interfaces.size(); ++i) interfaces.push_back(interface_json(i, d.interfaces[i]));
    json out = {{"address", d.address},
                {"source", d.source},
                {"name", d.name},
                {"nickname", d.nickname},
                {"firmware_version", d.firmware_version},
                {"reachable", d.reachable},
                {"interfaces", std::move(interfaces)}};
    // The "error" object appears only when the device carries an error; otherwise the key is
    // absent.
    if (d.error)
        out["error"] = {{"kind", ov_sdk_client::kind_name(d.error->kind)},
                        {"message", client_error_message(*d.error)}};
    return out;
}

// at() throws std::out_of_range for a value past the table's last word.
const char *change_word(WatchChange change) { return kChangeWords.at(static_cast<std::size_t>(change)); }

std::string watch_text_line(const ov_sdk_client::WatchEvent &event) {
    // One line per event: time, formatted serial number, then the change text, for example "…Z
    // 0001234 if1 speed …".
    return fmt::format("{} {} {}", utc(event.time), ov_sdk_client::format_serial_number(event.after.serial_number),
                       what_changed(event));
}

// The device as it is now, and what the change replaced: the interface for
// link, speed and role, the device otherwise.
std::string watch_json_line(const ov_sdk_client::WatchEvent &event) {
    const WatchedDevice &d = event.after;
    json document = {{"schema_version", kJsonSchemaVersion},
                     {"time", utc(event.time)},
                     {"event", change_word(event.change)},
                     {"serial_number", d.serial_number},
                     {"serial_number_text", ov_sdk_client::format_serial_number(d.serial_number)},
                     {"ean", ean_digits(d.ean)},
                     {"device", watch_device_json(d)}};
    // Interface changes add the interface index and that interface as it was. Device-level
    // changes, except Appeared, add the whole previous device. Appeared has no "was" key.
    if (event.interface) {
        const std::size_t i = *event.interface;
        document["interface"] = i;
        document["was"] = interface_json(i, event.before.interfaces.at(i));
    } else if (event.change != WatchChange::Appeared) {
        document["was"] = watch_device_json(event.before);
    }
    // The document is compact (no indentation) with non-ASCII left unescaped.
    // error_handler_t::replace substitutes U+FFFD for invalid UTF-8 in device strings instead of
    // throwing.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ov_client
