// The `interface` commands: one operation on one Ethernet interface of a
// selected device, results on standard output.
#pragma once

#include <string>
#include <utility>

#include "args.hpp"
#include "device.hpp"
#include "error.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_client {

// The printed names of the speeds and of the roles, each list joined with
// " | " in list order.
std::pair<std::string, std::string> to_speed_role_strings(
    const ov_sdk_protocol::EthInterfaceConfig &config);

namespace interface {

Status handle_command(const DeviceList &devices, const InterfaceCommands &command);

}  // namespace interface

}  // namespace ov_client
