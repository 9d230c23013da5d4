// The `interface` commands: one operation on one Ethernet interface of a
// selected device, returning its result.
#pragma once

#include <expected>
#include <optional>

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client::interface {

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
