// What one simulated device is: its identity, interfaces, firmware-update
// behaviour, initial faults, announcement options and address; raw wire
// values throughout, so that a device can be made to misbehave.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_device_sim/fault.hpp"
#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_device_sim {

// Link-mode bits as a device reports them, in the u16 the wire carries.
namespace link_mode {
namespace wire = ov_sdk_protocol::link_mode;
inline constexpr std::uint16_t kMbit10 = wire::mbit10;
inline constexpr std::uint16_t kMbit100 = wire::mbit100;
inline constexpr std::uint16_t kMbit1000 = wire::mbit1000;
inline constexpr std::uint16_t kHalfDuplex = wire::half_duplex;
inline constexpr std::uint16_t kFullDuplex = wire::full_duplex;
inline constexpr std::uint16_t kFollower = wire::follower;
inline constexpr std::uint16_t kLeader = wire::leader;
inline constexpr std::uint16_t kAutoNegotiation = wire::aneg;
}  // namespace link_mode

// One Ethernet interface. Raw wire values throughout, so that values a real
// device should never send (type 1, link state 7) can be served too.
struct InterfaceSpec {
    std::uint8_t type = 0;        // 0 T1, 1 reserved, 2 T
    std::uint8_t link_state = 1;  // 0 down, 1 up
    std::uint16_t link_mode = link_mode::kMbit100 | link_mode::kFullDuplex | link_mode::kLeader;
    std::string nickname;
    std::uint16_t configured_link_mode =
        link_mode::kMbit100 | link_mode::kFullDuplex | link_mode::kLeader;
    std::uint16_t supported_link_mode = link_mode::kMbit10 | link_mode::kMbit100 |
                                        link_mode::kFullDuplex | link_mode::kFollower |
                                        link_mode::kLeader | link_mode::kAutoNegotiation;
    std::uint8_t tc10_state = 0;  // 0 normal, 1 sleep, 2 sleep failed, 3 sleep aborted

    bool operator==(const InterfaceSpec &) const = default;
};

// How a device is to be announced by multicast DNS (see Announcer).
struct AnnounceSpec {
    bool enabled = true;
    bool twice = false;                              // under two instance names
    std::optional<std::uint16_t> port_override;      // announce this port (where nothing listens)
    std::vector<std::string> extra_addresses_first;  // listed before the bound address
    std::string instance_name;                       // empty: derived from name and serial number

    bool operator==(const AnnounceSpec &) const = default;
};

// A change a device goes through by itself: a control line without the
// serial number ("link 0 down", "leave"; see control.hpp), carried out this
// long after the fleet's timeline starts.
struct TimelineStep {
    std::uint32_t after_ms = 0;
    std::string control;

    bool operator==(const TimelineStep &) const = default;
};

// Stands for the 7-digit serial number in a firmware output path.
inline constexpr std::string_view kSerialPlaceholder = "{serial}";

struct DeviceSpec {
    // Protocol version reported by get-version; 0 and 3 exist to test refusals.
    std::uint16_t protocol_version = 2;

    std::string name = "Nembra Simulated Device";
    std::string nickname;
    std::uint64_t ean = 0x4012345678901;           // BCD digits
    std::uint64_t firmware_ean = 0x4012345678918;  // BCD digits
    std::uint64_t feature_ean = 0x4012345678925;   // BCD digits
    std::uint64_t serial_number = 1000000;
    std::string firmware_version = "1.4.2";
    std::string bootloader_version = "1.0.0";
    std::string pcb_revision = "C";
    std::uint64_t manufacturing_date = 1700000000;  // seconds since 1970-01-01 UTC

    std::vector<InterfaceSpec> interfaces = {InterfaceSpec{}, InterfaceSpec{}};

    // Service status answered per request code of an action or status-bearing
    // command (device/interface identify, set nickname, eth config, TC10);
    // absent = success. A non-success status leaves the device unchanged.
    std::map<std::uint16_t, std::uint16_t> service_status;

    // Firmware update: the chunk size answered to start (0 allowed) and the
    // status answered to finalize.
    std::uint16_t chunk_size = 1024;
    std::uint16_t finalize_status = 0;
    // Flash timing: a real device answers a chunk once it has written it to
    // flash, and finalize once the image is checked. The answer to each chunk
    // the device stores, and to each finalize, comes this many milliseconds
    // late; only the connection that asked waits.
    std::uint32_t chunk_latency_ms = 0;
    std::uint32_t finalize_latency_ms = 0;
    // The received image is written here at each finalize; empty = not
    // written. "{serial}" in the path stands for the 7-digit serial number.
    std::string firmware_output;

    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0 = ephemeral

    std::vector<Fault> faults;
    AnnounceSpec announce;

    // Oldest entries of the request log are dropped beyond this count.
    std::size_t request_log_limit = 100000;

    std::vector<TimelineStep> timeline;

    bool operator==(const DeviceSpec &) const = default;
};

}  // namespace ov_device_sim
