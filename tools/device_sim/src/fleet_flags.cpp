// A uniform fleet from the program's numeric flags: N devices alike but for
// serial number and port.
#include <arpa/inet.h>

#include <fmt/format.h>

#include "ov_device_sim/fleet.hpp"

namespace ov_device_sim {
namespace {

// The address of each device, counting up from the first, all in the first
// one's /8 (so a fleet from 127.0.0.1 stays on loopback).
std::expected<std::vector<std::string>, std::string> addresses_per_device(const std::string &first,
                                                                          std::size_t devices) {
    // inet_pton returns 1 only for valid dotted IPv4 text, so both 0 (bad text) and -1 end here.
    // The address stays in network byte order in base, which is why ntohl follows.
    in_addr base{};
    if (inet_pton(AF_INET, first.c_str(), &base) != 1)
        return std::unexpected(fmt::format("an address per device counts up from an IPv4 address, not \"{}\"", first));
    const std::uint32_t start = ntohl(base.s_addr);
    if ((start & 0x00FFFFFFu) + (devices - 1) > 0x00FFFFFEu)
        return std::unexpected(fmt::format("{} devices from {} run past {}.255.255.254", devices, first, start >> 24));
    std::vector<std::string> out;
    out.reserve(devices);
    for (std::size_t i = 0; i < devices; ++i) {
        // The addition is done in host order and converted back. The check above keeps start + i
        // inside the /8.
        in_addr next{htonl(start + static_cast<std::uint32_t>(i))};
        char text[INET_ADDRSTRLEN];
        // inet_ntop fills text and returns it, and INET_ADDRSTRLEN fits the longest dotted form.
        out.emplace_back(inet_ntop(AF_INET, &next, text, sizeof text));
    }
    return out;
}

}  // namespace

std::expected<FleetSpec, std::string> make_fleet(const FleetFlags &flags) {
    if (flags.devices == 0) {
        return std::unexpected("the fleet needs at least one device");
    }
    // A base_port of 0 gives every device port 0. Otherwise the last port must fit: 3 devices from
    // 65534 need 65534 + 2 = 65536 and are rejected.
    if (flags.base_port != 0 && flags.base_port + flags.devices - 1 > 65535) {
        return std::unexpected(
            fmt::format("{} devices from port {} run past port 65535", flags.devices, flags.base_port));
    }
    if (flags.interfaces > 65535) {
        return std::unexpected("a device has at most 65535 interfaces");
    }
    // Several devices must not write their images over each other.
    std::string firmware_output = flags.firmware_output;
    // The placeholder is appended only for several devices sharing a path that lacks it.
    // output_path later puts each device's 7-digit serial there, and the serials differ because
    // they count up from base_serial.
    if (flags.devices > 1 && !firmware_output.empty() &&
        firmware_output.find(kSerialPlaceholder) == std::string::npos) {
        firmware_output += fmt::format(".{}", kSerialPlaceholder);
    }
    // Without address_per_device, every device gets the same address.
    std::vector<std::string> addresses(flags.devices, flags.address);
    if (flags.address_per_device) {
        auto own = addresses_per_device(flags.address, flags.devices);
        if (!own) return std::unexpected(own.error());
        addresses = std::move(*own);
    }
    FleetSpec fleet;
    fleet.devices.reserve(flags.devices);
    for (std::size_t i = 0; i < flags.devices; ++i) {
        DeviceSpec device;
        device.protocol_version = flags.protocol_version;
        device.ean = flags.ean;
        device.serial_number = flags.base_serial + i;
        device.interfaces.assign(flags.interfaces, InterfaceSpec{});
        device.address = addresses[i];
        // The port check above keeps base_port + i within 65535, so this cast keeps the value.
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
