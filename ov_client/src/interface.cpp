// The `interface` commands: one operation on one Ethernet interface of a
// selected device, results on standard output.
#include "interface.hpp"

#include <fmt/format.h>

#include "eth_config_words.hpp"
#include "printed_names.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Interface;
using ov_sdk_protocol::EthInterfaceConfig;

template <class T, class Name>
std::string joined_names(const std::vector<T> &values, Name name) {
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const T &value : values) names.emplace_back(name(value));
    return fmt::format("{}", fmt::join(names, " | "));
}

struct AnegWords {
    const char *on;
    const char *off;
};
constexpr AnegWords kConfiguredAneg{"Enabled", "Disabled"};
constexpr AnegWords kSupportedAneg{"Yes", "No"};

Status print_config(std::expected<EthInterfaceConfig, ov_sdk_client::Error> config,
                    AnegWords aneg) {
    if (!config) return std::unexpected(Error::api(std::move(config.error())));
    const auto [speeds, roles] = to_speed_role_strings(*config);
    fmt::print("\tSpeeds: {}\n", speeds);
    fmt::print("\tRoles: {}\n", roles);
    fmt::print("\tAneg: {}\n", config->aneg ? aneg.on : aneg.off);
    return {};
}

Status print_supported(const Interface &interface) {
    auto config = interface.get_supported_eth_configs();
    if (!config &&
        config.error().kind == ov_sdk_client::Error::Kind::RemoteOperationNotSupportedByInterface) {
        fmt::print(stderr, "This interface does not support this operation\n");
        return {};
    }
    return print_config(std::move(config), kSupportedAneg);
}

Status print_nickname(const Interface &interface) {
    auto nickname = api_result(interface.get_nickname());
    if (!nickname) return std::unexpected(std::move(nickname.error()));
    fmt::print("{}\n", *nickname);
    return {};
}

Status print_tc10_state(const Interface &interface) {
    auto state = api_result(interface.get_tc10_state());
    if (!state) return std::unexpected(std::move(state.error()));
    fmt::print("Tc10 State: {}\n", tc10_state_name(*state));
    return {};
}

Status run_on(const Interface &interface, const InterfaceCommands &command,
              std::optional<EthInterfaceConfig> config) {
    using Kind = InterfaceCommands::Kind;
    switch (command.kind) {
    case Kind::GetNickname:
        return print_nickname(interface);
    case Kind::SetNickname:
        return api_result(interface.set_nickname(command.nickname));
    case Kind::ResetNickname:
        return api_result(interface.reset_nickname());
    case Kind::Identify:
        return api_result(interface.identify());
    case Kind::GetEthStatus:
        return print_interface_status(interface, command.interface);
    case Kind::GetEthConfig:
        return print_config(interface.get_eth_config(), kConfiguredAneg);
    case Kind::SetEthConfig:
        return api_result(interface.set_eth_config(std::move(*config)));
    case Kind::GetSupportedEthConfigs:
        return print_supported(interface);
    case Kind::GetTc10State:
        return print_tc10_state(interface);
    case Kind::SendTc10Command:
        return api_result(interface.send_tc10_command(command.command));
    }
    return {};
}

}  // namespace

std::pair<std::string, std::string> to_speed_role_strings(const EthInterfaceConfig &config) {
    return {joined_names(config.speeds, speed_name), joined_names(config.roles, role_name)};
}

namespace interface {

Status handle_command(const DeviceList &devices, const InterfaceCommands &command) {
    // The configuration words are checked before any device is looked at.
    std::optional<EthInterfaceConfig> config;
    if (command.kind == InterfaceCommands::Kind::SetEthConfig) {
        auto parsed = parse_eth_config(command.config);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        config = std::move(*parsed);
    }
    auto selected = select_device(devices, command.device, command.index);
    if (!selected) return std::unexpected(std::move(selected.error()));
    auto interfaces = api_result((*selected)->get_interfaces());
    if (!interfaces) return std::unexpected(std::move(interfaces.error()));
    if (command.interface >= interfaces->size())
        return std::unexpected(Error::invalid_interface(command.interface));
    return run_on((*interfaces)[command.interface], command, std::move(config));
}

}  // namespace interface

}  // namespace ov_client
