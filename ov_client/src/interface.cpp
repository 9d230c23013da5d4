// The `interface` commands: one operation on one Ethernet interface of a
// selected device.
#include "interface.hpp"

#include "command_table.hpp"
#include "eth_config_words.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Interface;
using ov_sdk_protocol::EthInterfaceConfig;

// Turns a library result into an Outcome. A library error is wrapped as Error::api, and a value is
// passed through `make` to build the result type that the renderers print.
template <class T, class Make>
Outcome shown(std::expected<T, ov_sdk_client::Error> value, Make make) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(make(std::move(*value)));
}

// For operations that give no value, success becomes Done.
Outcome done(std::expected<void, ov_sdk_client::Error> value) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(Done{});
}

// The kind tells the renderers whether this is the configuration in force or the set the interface
// supports.
Outcome config(std::expected<EthInterfaceConfig, ov_sdk_client::Error> value, EthConfig::Kind kind) {
    return shown(std::move(value), [kind](EthInterfaceConfig c) { return EthConfig{kind, std::move(c)}; });
}

}  // namespace

namespace interface {

// Only SetEthConfig carries configuration words. For every other operation the result is an empty
// optional, which counts as success, not as an error.
std::expected<std::optional<EthInterfaceConfig>, Error> new_config_of(const InterfaceCommands &command) {
    const auto *set = std::get_if<interface_command::SetEthConfig>(&command.operation);
    if (set == nullptr) return std::nullopt;
    auto parsed = parse_eth_config(set->config);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(*parsed);
}

// The order is: parse the words, choose the device, then run. A malformed configuration fails
// without any request being sent to a device.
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
    // The interface list is fetched from the device on each call. command.interface is a
    // zero-based position: with two interfaces, 0 and 1 are accepted and 2 gives
    // invalid_interface.
    auto interfaces = api_result(device.get_interfaces());
    if (!interfaces) return Outcome::failed(std::move(interfaces.error()));
    if (command.interface >= interfaces->size())
        return Outcome::failed(Error::invalid_interface(command.interface));
    // Run keeps a reference to new_config, this function's parameter, which lives until
    // run_interface_command returns.
    return run_interface_command((*interfaces)[command.interface], command.operation,
                                 Run{command.interface, new_config});
}

Outcome get_nickname(const Interface &interface, const interface_command::GetNickname &, const Run &) {
    return shown(interface.get_nickname(),
                 [](std::string text) { return TextResult{TextResult::Field::Nickname, std::move(text)}; });
}

Outcome set_nickname(const Interface &interface, const interface_command::SetNickname &command, const Run &) {
    return done(interface.set_nickname(command.nickname));
}

Outcome reset_nickname(const Interface &interface, const interface_command::ResetNickname &, const Run &) {
    return done(interface.reset_nickname());
}

Outcome identify(const Interface &interface, const interface_command::Identify &, const Run &) {
    return done(interface.identify());
}

Outcome get_eth_status(const Interface &interface, const interface_command::GetEthStatus &, const Run &run) {
    // The interface number goes into the state, so the result shows which interface it describes.
    auto state = read_interface_state(interface, run.number);
    if (!state) return Outcome::failed(std::move(state.error()));
    return Outcome::of(std::move(*state));
}

Outcome get_eth_config(const Interface &interface, const interface_command::GetEthConfig &, const Run &) {
    return config(interface.get_eth_config(), EthConfig::Kind::Configured);
}

// new_config_of has parsed the words before any device was looked at.
Outcome set_eth_config(const Interface &interface, const interface_command::SetEthConfig &, const Run &run) {
    // run.new_config must hold a value here. It does whenever run_on is given new_config_of's
    // result for this same command.
    return done(interface.set_eth_config(*run.new_config));
}

Outcome get_supported_eth_configs(const Interface &interface, const interface_command::GetSupportedEthConfigs &,
                                  const Run &) {
    auto value = interface.get_supported_eth_configs();
    // An interface that lacks this operation gives a result rather than an error, which is
    // rendered as "supported": null. Only this error kind is turned into a result; any other
    // failure is returned as an error.
    if (!value && value.error().kind == ov_sdk_client::Error::Kind::RemoteOperationNotSupportedByInterface)
        return Outcome::of(NotSupportedByInterface{});
    return config(std::move(value), EthConfig::Kind::Supported);
}

Outcome get_tc10_state(const Interface &interface, const interface_command::GetTc10State &, const Run &) {
    // Wraps the protocol's state in the result type that the renderers print.
    return shown(interface.get_tc10_state(), [](ov_sdk_protocol::Tc10State s) { return Tc10State{s}; });
}

Outcome send_tc10_command(const Interface &interface, const interface_command::SendTc10Command &command,
                          const Run &) {
    return done(interface.send_tc10_command(command.command));
}

}  // namespace interface

}  // namespace ov_client
