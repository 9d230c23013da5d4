// One request as a simulated device logged it.
#pragma once

#include <cstdint>
#include <vector>

namespace ov_device_sim {

// One request as the device received it.
struct RequestRecord {
    std::uint16_t command = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const RequestRecord &) const = default;
};

}  // namespace ov_device_sim
