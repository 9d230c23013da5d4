// Description of a simulated fleet: its devices and connection cap, read
// from a JSON fleet file or generated from a few command-line numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ov_device_sim/simulated_device.hpp"
#include "ov_device_sim/ean.hpp"

namespace ov_device_sim {

struct FleetSpec {
    std::vector<DeviceSpec> devices;
    // Connections beyond this count per device are accepted and closed at once.
    std::size_t max_connections_per_device = 256;
};

// Parses a fleet file's text. Unknown keys are errors, so that a misspelt
// option is not silently ignored. EANs are given as a 13-digit text or as a
// raw number.
std::expected<FleetSpec, std::string> parse_fleet_json(std::string_view text);
std::expected<FleetSpec, std::string> load_fleet_file(const std::string &path);

// A uniform fleet from command-line numbers: serial numbers count up from
// base_serial; ports count up from base_port unless it is 0 (ephemeral); with
// address_per_device, IPv4 addresses count up from `address` too (each
// device a host of its own, as on a real network; loopback routes all of
// 127/8). With several devices a firmware output path without "{serial}"
// gets ".{serial}" appended.
struct FleetFlags {
    std::size_t devices = 1;
    std::uint64_t base_serial = 1000000;
    std::uint64_t ean = 0x4012345678901;
    std::uint16_t protocol_version = 2;
    std::size_t interfaces = 2;
    std::string address = "127.0.0.1";
    bool address_per_device = false;
    std::uint16_t base_port = 0;
    std::uint16_t chunk_size = 1024;
    std::uint16_t finalize_status = 0;
    std::uint32_t chunk_latency_ms = 0;
    std::uint32_t finalize_latency_ms = 0;
    std::string firmware_output;
};
std::expected<FleetSpec, std::string> make_fleet(const FleetFlags &flags);

}  // namespace ov_device_sim
