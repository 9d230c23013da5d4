// The `device` commands: device selection (shared with the interface
// commands), the identity block, the interface status block and firmware
// update, printing results on standard output.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "args.hpp"
#include "error.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/interface.hpp"

namespace ov_client {

using DeviceList = std::vector<ov_sdk_client::Device>;

// By position when `index` is set (InvalidIndex past the end), else the
// first device in list order with that serial number (DeviceNotFound).
std::expected<const ov_sdk_client::Device *, Error> select_device(const DeviceList &devices,
                                                                  std::uint64_t device, bool index);

// Five lines: "Interface k: nickname", type, link state, speed and role (the
// last two "N/A" while the link is down). Prints nothing when a request fails.
Status print_interface_status(const ov_sdk_client::Interface &interface, std::uint64_t k);

namespace device {

Status handle_command(const DeviceList &devices, const DeviceCommands &command);

}  // namespace device

}  // namespace ov_client
