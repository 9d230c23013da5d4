// The `interface` commands: one operation on one Ethernet interface of a
// selected device, returning its result.
#pragma once

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client::interface {

Outcome handle_command(const DeviceList &devices, const InterfaceCommands &command);

}  // namespace ov_client::interface
