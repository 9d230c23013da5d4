// What a simulated device has done beside its live description: counters
// and the state of a firmware update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ov_device_sim {

struct FirmwareState {
    bool in_progress = false;           // started and not yet finalized
    std::uint32_t start_count = 0;      // start requests answered
    std::uint32_t announced_size = 0;   // image size of the last start
    std::uint32_t chunks_accepted = 0;  // since the last start
    std::uint32_t finalize_count = 0;
    std::vector<std::uint8_t> image;    // chunks accepted since the last start, in order
    std::string output_error;           // why the image file could not be written
};

// Counters of what a device has done, beside its live DeviceSpec.
struct DeviceActivity {
    std::uint32_t identify_count = 0;
    std::vector<std::uint32_t> interface_identify_count;  // one per interface
    std::uint64_t requests_received = 0;  // including those dropped from the log
    std::uint64_t connections_accepted = 0;
    std::size_t connections_open = 0;
    FirmwareState firmware;
};

}  // namespace ov_device_sim
