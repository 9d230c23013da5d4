// The commands that run over several devices at once (several serial
// numbers or positions, or --all): firmware update, interface configuration,
// identity and status. Each device gets its own outcome; one device's
// failure never stops the others.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client {

// The named devices, by serial number or by position; the first that is not
// there fails the whole selection before anything runs, and so does a
// selection of no device at all (NoDeviceFound).
std::expected<std::vector<const ov_sdk_client::Device *>, Error> select_devices(
    const DeviceList &devices, const FleetSelection &selection, bool index);

class FleetUpdateDisplay;

// Makes the display that follows a firmware update of the devices with
// these serial numbers, in order.
using FleetDisplayMaker =
    std::function<std::unique_ptr<FleetUpdateDisplay>(const std::vector<std::uint64_t> &serial_numbers)>;

// Runs the command on every selected device, at most fleet.parallel at a
// time; a firmware update is followed by the display `make_display` gives,
// drawn as it goes.
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const DeviceCommands &command,
                                            const FleetDisplayMaker &make_display);
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const InterfaceCommands &command);

}  // namespace ov_client
