// The text forms of the results: the identity block, interface status
// blocks, configurations and the device listing.
#include "text_render.hpp"

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "eth_config_words.hpp"
#include "overloaded.hpp"
#include "ov_sdk_client/util.hpp"
#include "printed_names.hpp"

namespace ov_client {

namespace {

using ov_sdk_protocol::EthLinkState;

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A failed request shows as its upper-cased fallback text.
std::string or_fallback(const Fetched<std::string> &value, std::string_view fallback) {
    return value ? *value : ascii_upper(fallback);
}

// Calendar text from a time_t in UTC: a time_point would be formatted in
// local time and cannot hold dates past 2262. Absent for a date outside the
// calendar's year range.
std::optional<std::string> utc_text(ov_sdk_protocol::ManufacturingDate date) {
    const auto seconds = static_cast<std::time_t>(date.time_since_epoch().count());
    try {
        return fmt::format("{:%F %T} UTC", fmt::gmtime(seconds));
    } catch (const fmt::format_error &) {
        return std::nullopt;
    }
}

void print_listing(const DeviceListing &listing) {
    for (const ListedDevice &d : listing.devices) {
        const std::string label = d.nickname.empty() ? d.name : fmt::format("{} ({})", d.name, d.nickname);
        fmt::print("- {} [S/N:{:07}] {}\n", d.position, d.serial_number, label);
    }
}

void print_info(const DeviceInfo &info) {
    const std::string name = or_fallback(info.name, "Failed to read name");
    const std::string nickname = or_fallback(info.nickname, "Failed to read nickname");
    const std::string ean = ov_sdk_client::format_ean(info.ean);
    const std::string serial = ov_sdk_client::format_serial_number(info.serial_number);
    const std::string date = (info.manufactured ? utc_text(*info.manufactured) : std::nullopt)
                                 .value_or(ascii_upper("Failed to get manufacturing date"));
    const std::string pcb = or_fallback(info.pcb_revision, "Unable to get pcb revision");
    const std::string firmware = or_fallback(info.firmware_version, "Unable to get firmware version");
    const std::string bootloader = or_fallback(info.bootloader_version, "Unable to get bootloader version");

    const std::array<std::pair<const char *, const std::string *>, 8> lines{{
        {"Device", &name},
        {"Nickname", &nickname},
        {"EAN", &ean},
        {"Serial Number", &serial},
        {"Manufactured on", &date},
        {"PCB revision", &pcb},
        {"Firmware version", &firmware},
        {"Bootloader version", &bootloader},
    }};
    for (const auto &[label, value] : lines) fmt::print("{:>18}: {}\n", label, *value);
}

// Five lines: "Interface k: nickname", type, link state, speed and role (the
// last two "N/A" while the link is down).
void print_interface(const InterfaceState &state) {
    const auto &status = state.status;
    const bool up = status.link_state == EthLinkState::Up;
    fmt::print("Interface {}: {}\n", state.index, state.nickname);
    fmt::print("\tType: {}\n", interface_type_name(status.interface_type));
    fmt::print("\tState: {}\n", link_state_name(status.link_state));
    fmt::print("\tSpeed: {}\n", up ? speed_name(status.speed) : kNotAvailable);
    fmt::print("\tRole: {}\n", up ? role_name(status.role) : kNotAvailable);
}

void print_config(const EthConfig &shown) {
    const bool supported = shown.kind == EthConfig::Kind::Supported;
    const auto [speeds, roles] = to_speed_role_strings(shown.config);
    fmt::print("\tSpeeds: {}\n", speeds);
    fmt::print("\tRoles: {}\n", roles);
    fmt::print("\tAneg: {}\n", shown.config.aneg ? (supported ? "Yes" : "Enabled")
                                                  : (supported ? "No" : "Disabled"));
}

}  // namespace

void render_text(const Result &result) {
    std::visit(Overloaded{
                   [](const Done &) {},
                   [](const FirmwareUpdated &) {},
                   [](const DeviceListing &r) { print_listing(r); },
                   [](const TextResult &r) { fmt::print("{}\n", r.text); },
                   [](const DeviceInfo &r) { print_info(r); },
                   [](const DeviceStatus &r) {
                       if (r.shown) return;
                       for (const InterfaceState &state : r.interfaces) print_interface(state);
                   },
                   [](const InterfaceState &r) { print_interface(r); },
                   [](const EthConfig &r) { print_config(r); },
                   [](const NotSupportedByInterface &) {
                       fmt::print(stderr, "This interface does not support this operation\n");
                   },
                   [](const Tc10State &r) { fmt::print("Tc10 State: {}\n", tc10_state_name(r.state)); },
               },
               result);
}

}  // namespace ov_client
