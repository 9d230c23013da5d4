// The `device` commands: device selection (shared with the interface
// commands), reading the identity and status of a device, actions and
// firmware update. They return results; output.hpp shows them.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "args.hpp"
#include "error.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/firmware.hpp"
#include "ov_sdk_client/interface.hpp"
#include "results.hpp"
#include "status_reading.hpp"

namespace ov_client {

using DeviceList = std::vector<ov_sdk_client::Device>;

// By position when `index` is set (InvalidIndex past the end), else the
// first device in list order with that serial number (DeviceNotFound).
std::expected<const ov_sdk_client::Device *, Error> select_device(const DeviceList &devices,
                                                                  std::uint64_t device, bool index);

// The nickname and status of interface k; the first failed request fails it.
std::expected<InterfaceState, Error> read_interface_state(const ov_sdk_client::Interface &interface,
                                                          std::uint64_t k);

// Every device's name and nickname, in list order; a failed name request
// stops the listing, a failed nickname request just leaves it out.
Outcome list_devices(const DeviceList &devices);

namespace device {

// What a device subcommand runs with beyond the device: `display` follows a
// firmware update, which `cancel` stops before its next chunk (failing with
// ApiError(Cancelled) and the bytes it had to send).
struct Run {
    ov_sdk_client::FirmwareUpdateCallbacks &display;
    const StatusReading &reading;
    const ov_sdk_client::CancelToken *cancel = nullptr;
};

// The function each subcommand's row names (command_table.hpp).
Outcome get_name(const ov_sdk_client::Device &device, const device_command::GetName &, const Run &);
Outcome get_nickname(const ov_sdk_client::Device &device, const device_command::GetNickname &, const Run &);
Outcome set_nickname(const ov_sdk_client::Device &device, const device_command::SetNickname &command,
                     const Run &);
Outcome reset_nickname(const ov_sdk_client::Device &device, const device_command::ResetNickname &, const Run &);
Outcome get_info(const ov_sdk_client::Device &device, const device_command::GetInfo &, const Run &);
Outcome identify(const ov_sdk_client::Device &device, const device_command::Identify &, const Run &);
Outcome get_status(const ov_sdk_client::Device &device, const device_command::GetStatus &, const Run &run);
Outcome update_firmware(const ov_sdk_client::Device &device, const device_command::UpdateFirmware &command,
                        const Run &run);

Outcome handle_command(const DeviceList &devices, const DeviceCommands &command,
                       ov_sdk_client::FirmwareUpdateCallbacks &display, const StatusReading &reading = {},
                       const ov_sdk_client::CancelToken *cancel = nullptr);

// The command on one device already chosen.
Outcome run_on(const ov_sdk_client::Device &device, const DeviceCommands &command,
               ov_sdk_client::FirmwareUpdateCallbacks &display, const StatusReading &reading = {},
               const ov_sdk_client::CancelToken *cancel = nullptr);

}  // namespace device

}  // namespace ov_client
