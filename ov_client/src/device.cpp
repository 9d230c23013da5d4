// The `device` commands: device selection, the identity block, the interface
// status block and firmware update.
#include "device.hpp"

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ov_sdk_client/util.hpp"
#include "printed_names.hpp"
#include "update_callbacks.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Device;
using ov_sdk_protocol::EthLinkState;

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A failed request shows as its upper-cased fallback text.
std::string or_fallback(std::expected<std::string, ov_sdk_client::Error> value,
                        std::string_view fallback) {
    return value ? std::move(*value) : ascii_upper(fallback);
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

Status print_info(const Device &device) {
    const std::string name = or_fallback(device.get_name(), "Failed to read name");
    const std::string nickname = or_fallback(device.get_nickname(), "Failed to read nickname");
    const std::string ean = ov_sdk_client::format_ean(device.get_ean());
    const std::string serial = ov_sdk_client::format_serial_number(device.get_serial_number());
    const auto manufactured = device.get_manufacturing_date();
    const std::string date = (manufactured ? utc_text(*manufactured) : std::nullopt)
                                 .value_or(ascii_upper("Failed to get manufacturing date"));
    const std::string pcb = or_fallback(device.get_pcb_revision(), "Unable to get pcb revision");
    const std::string firmware =
        or_fallback(device.get_firmware_version(), "Unable to get firmware version");
    const std::string bootloader =
        or_fallback(device.get_bootloader_version(), "Unable to get bootloader version");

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
    return {};
}

Status print_status(const Device &device) {
    auto interfaces = api_result(device.get_interfaces());
    if (!interfaces) return std::unexpected(std::move(interfaces.error()));
    for (std::uint64_t k = 0; k < interfaces->size(); ++k) {
        if (auto printed = print_interface_status((*interfaces)[k], k); !printed) return printed;
    }
    return {};
}

Status print_line(std::expected<std::string, ov_sdk_client::Error> text) {
    if (!text) return std::unexpected(Error::api(std::move(text.error())));
    fmt::print("{}\n", *text);
    return {};
}

Status update_firmware(const Device &device, const DeviceCommands &command) {
    TerminalCallbacks display(!command.no_progress);
    return api_result(device.update_firmware_from_path(command.firmware_path, display));
}

}  // namespace

std::expected<const Device *, Error> select_device(const DeviceList &devices, std::uint64_t device,
                                                   bool index) {
    if (index) {
        if (device >= devices.size()) return std::unexpected(Error::invalid_index(device));
        return &devices[device];
    }
    for (const Device &candidate : devices)
        if (candidate.get_serial_number() == device) return &candidate;
    return std::unexpected(Error::device_not_found(device));
}

Status print_interface_status(const ov_sdk_client::Interface &interface, std::uint64_t k) {
    auto nickname = api_result(interface.get_nickname());
    if (!nickname) return std::unexpected(std::move(nickname.error()));
    auto status = api_result(interface.get_status());
    if (!status) return std::unexpected(std::move(status.error()));
    const bool up = status->link_state == EthLinkState::Up;
    fmt::print("Interface {}: {}\n", k, *nickname);
    fmt::print("\tType: {}\n", interface_type_name(status->interface_type));
    fmt::print("\tState: {}\n", link_state_name(status->link_state));
    fmt::print("\tSpeed: {}\n", up ? speed_name(status->speed) : kNotAvailable);
    fmt::print("\tRole: {}\n", up ? role_name(status->role) : kNotAvailable);
    return {};
}

namespace device {

Status handle_command(const DeviceList &devices, const DeviceCommands &command) {
    auto selected = select_device(devices, command.device, command.index);
    if (!selected) return std::unexpected(std::move(selected.error()));
    const Device &device = **selected;
    using Kind = DeviceCommands::Kind;
    switch (command.kind) {
    case Kind::GetName:
        return print_line(device.get_name());
    case Kind::GetNickname:
        return print_line(device.get_nickname());
    case Kind::SetNickname:
        return api_result(device.set_nickname(command.new_nickname));
    case Kind::ResetNickname:
        return api_result(device.reset_nickname());
    case Kind::GetInfo:
        return print_info(device);
    case Kind::Identify:
        return api_result(device.identify());
    case Kind::GetStatus:
        return print_status(device);
    case Kind::UpdateFirmware:
        return update_firmware(device, command);
    }
    return {};
}

}  // namespace device

}  // namespace ov_client
