// Two devices on which a firmware update cannot succeed, for the fault suites
// of every layer: what each is sent, and what it holds afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/device_sim.hpp"

namespace ov_faults {

namespace sim = ov_device_sim;

// Picky stores the first of its 4000-byte chunks, rejects the second and
// accepts finalize all the same. Tiny asks for 1-byte chunks, so that an
// image of 65 537 bytes needs one chunk more than a 16-bit index can number.
inline constexpr std::uint64_t kPicky = 2000001;
inline constexpr std::uint64_t kTiny = 2000002;
inline constexpr std::size_t kPickyImageSize = 10000;
inline constexpr std::size_t kPickyStored = 4000;
inline constexpr std::size_t kTinyImageSize = 65537;

inline std::vector<sim::DeviceSpec> firmware_fleet() {
    auto fleet = sim::parse_fleet_json(R"({"devices": [
        {"name": "Picky", "serial_number": 2000001, "chunk_size": 4000,
         "faults": [{"command": 51, "kind": "reject_chunk", "value": 1}]},
        {"name": "Tiny", "serial_number": 2000002, "chunk_size": 1}]})");
    if (!fleet) ADD_FAILURE() << fleet.error();
    return fleet ? fleet->devices : std::vector<sim::DeviceSpec>{};
}

inline std::vector<std::uint8_t> firmware_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return image;
}

inline std::size_t requests_of(const sim::Simulator &simulator, std::size_t device,
                               std::uint16_t command) {
    const auto log = simulator.requests(device);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.command == command; }));
}

}  // namespace ov_faults
