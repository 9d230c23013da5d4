// The `interface` commands: one operation on one Ethernet interface of a
// selected device, returning its result.
#pragma once

#include <expected>
#include <optional>

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client::interface {

// What an interface subcommand runs with beyond the interface: its number,
// and the configuration new_config_of gave.
struct Run {
    std::uint64_t number = 0;
    const std::optional<ov_sdk_protocol::EthInterfaceConfig> &new_config;
};

// The function each subcommand's row names (command_table.hpp).
Outcome get_nickname(const ov_sdk_client::Interface &interface, const interface_command::GetNickname &,
                     const Run &);
Outcome set_nickname(const ov_sdk_client::Interface &interface, const interface_command::SetNickname &command,
                     const Run &);
Outcome reset_nickname(const ov_sdk_client::Interface &interface, const interface_command::ResetNickname &,
                       const Run &);
Outcome identify(const ov_sdk_client::Interface &interface, const interface_command::Identify &, const Run &);
Outcome get_eth_status(const ov_sdk_client::Interface &interface, const interface_command::GetEthStatus &,
                       const Run &run);
Outcome get_eth_config(const ov_sdk_client::Interface &interface, const interface_command::GetEthConfig &,
                       const Run &);
Outcome set_eth_config(const ov_sdk_client::Interface &interface, const interface_command::SetEthConfig &,
                       const Run &run);
Outcome get_supported_eth_configs(const ov_sdk_client::Interface &interface,
                                  const interface_command::GetSupportedEthConfigs &, const Run &);
Outcome get_tc10_state(const ov_sdk_client::Interface &interface, const interface_command::GetTc10State &,
                       const Run &);
Outcome send_tc10_command(const ov_sdk_client::Interface &interface,
                          const interface_command::SendTc10Command &command, const Run &);

Outcome handle_command(const DeviceList &devices, const InterfaceCommands &command);

// The configuration a set-eth-config command's words give (absent for the
// other commands); ConfigParseError for words that do not make one.
std::expected<std::optional<ov_sdk_protocol::EthInterfaceConfig>, Error> new_config_of(
    const InterfaceCommands &command);

// The command on one device already chosen, with the configuration
// new_config_of gave.
Outcome run_on(const ov_sdk_client::Device &device, const InterfaceCommands &command,
               std::optional<ov_sdk_protocol::EthInterfaceConfig> new_config);

}  // namespace ov_client::interface
