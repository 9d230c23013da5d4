// A uniform fleet from the program's numeric flags: N devices alike but for
// serial number and port.
#include <fmt/format.h>

#include "ov_device_sim/fleet.hpp"

namespace ov_device_sim {

std::expected<FleetSpec, std::string> make_fleet(const FleetFlags &flags) {
    if (flags.devices == 0) {
        return std::unexpected("the fleet needs at least one device");
    }
    if (flags.base_port != 0 && flags.base_port + flags.devices - 1 > 65535) {
        return std::unexpected(
            fmt::format("{} devices from port {} run past port 65535", flags.devices, flags.base_port));
    }
    if (flags.interfaces > 65535) {
        return std::unexpected("a device has at most 65535 interfaces");
    }
    // Several devices must not write their images over each other.
    std::string firmware_output = flags.firmware_output;
    if (flags.devices > 1 && !firmware_output.empty() &&
        firmware_output.find(kSerialPlaceholder) == std::string::npos) {
        firmware_output += fmt::format(".{}", kSerialPlaceholder);
    }
    FleetSpec fleet;
    fleet.devices.reserve(flags.devices);
    for (std::size_t i = 0; i < flags.devices; ++i) {
        DeviceSpec device;
        device.protocol_version = flags.protocol_version;
        device.ean = flags.ean;
        device.serial_number = flags.base_serial + i;
        device.interfaces.assign(flags.interfaces, InterfaceSpec{});
        device.address = flags.address;
        device.port = flags.base_port == 0 ? 0 : static_cast<std::uint16_t>(flags.base_port + i);
        device.chunk_size = flags.chunk_size;
        device.finalize_status = flags.finalize_status;
        device.chunk_latency_ms = flags.chunk_latency_ms;
        device.finalize_latency_ms = flags.finalize_latency_ms;
        device.firmware_output = firmware_output;
        fleet.devices.push_back(std::move(device));
    }
    return fleet;
}

}  // namespace ov_device_sim
