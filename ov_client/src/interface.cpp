// The `interface` commands: one operation on one Ethernet interface of a
// selected device.
#include "interface.hpp"

#include "eth_config_words.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Interface;
using ov_sdk_protocol::EthInterfaceConfig;

template <class T, class Make>
Outcome shown(std::expected<T, ov_sdk_client::Error> value, Make make) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(make(std::move(*value)));
}

Outcome done(std::expected<void, ov_sdk_client::Error> value) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(Done{});
}

Outcome config(std::expected<EthInterfaceConfig, ov_sdk_client::Error> value, EthConfig::Kind kind) {
    return shown(std::move(value), [kind](EthInterfaceConfig c) { return EthConfig{kind, std::move(c)}; });
}

Outcome supported(const Interface &interface) {
    auto value = interface.get_supported_eth_configs();
    if (!value && value.error().kind == ov_sdk_client::Error::Kind::RemoteOperationNotSupportedByInterface)
        return Outcome::of(NotSupportedByInterface{});
    return config(std::move(value), EthConfig::Kind::Supported);
}

Outcome run_on_interface(const Interface &interface, const InterfaceCommands &command,
                         std::optional<EthInterfaceConfig> new_config) {
    using Kind = InterfaceCommands::Kind;
    switch (command.kind) {
    case Kind::GetNickname:
        return shown(interface.get_nickname(),
                     [](std::string text) { return TextResult{TextResult::Field::Nickname, std::move(text)}; });
    case Kind::SetNickname:
        return done(interface.set_nickname(command.nickname));
    case Kind::ResetNickname:
        return done(interface.reset_nickname());
    case Kind::Identify:
        return done(interface.identify());
    case Kind::GetEthStatus: {
        auto state = read_interface_state(interface, command.interface);
        if (!state) return Outcome::failed(std::move(state.error()));
        return Outcome::of(std::move(*state));
    }
    case Kind::GetEthConfig:
        return config(interface.get_eth_config(), EthConfig::Kind::Configured);
    case Kind::SetEthConfig:
        return done(interface.set_eth_config(std::move(*new_config)));
    case Kind::GetSupportedEthConfigs:
        return supported(interface);
    case Kind::GetTc10State:
        return shown(interface.get_tc10_state(), [](ov_sdk_protocol::Tc10State s) { return Tc10State{s}; });
    case Kind::SendTc10Command:
        return done(interface.send_tc10_command(command.command));
    }
    return Outcome::of(Done{});
}

}  // namespace

namespace interface {

std::expected<std::optional<EthInterfaceConfig>, Error> new_config_of(const InterfaceCommands &command) {
    if (command.kind != InterfaceCommands::Kind::SetEthConfig) return std::nullopt;
    auto parsed = parse_eth_config(command.config);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(*parsed);
}

Outcome handle_command(const DeviceList &devices, const InterfaceCommands &command) {
    // The configuration words are checked before any device is looked at.
    auto new_config = new_config_of(command);
    if (!new_config) return Outcome::failed(std::move(new_config.error()));
    auto selected = select_device(devices, command.device, command.index);
    if (!selected) return Outcome::failed(std::move(selected.error()));
    return run_on(**selected, command, std::move(*new_config));
}

Outcome run_on(const ov_sdk_client::Device &device, const InterfaceCommands &command,
               std::optional<EthInterfaceConfig> new_config) {
    auto interfaces = api_result(device.get_interfaces());
    if (!interfaces) return Outcome::failed(std::move(interfaces.error()));
    if (command.interface >= interfaces->size())
        return Outcome::failed(Error::invalid_interface(command.interface));
    return run_on_interface((*interfaces)[command.interface], command, std::move(new_config));
}

}  // namespace interface

}  // namespace ov_client
