// Observer of a firmware update and the outcome code it is told at the end.
#pragma once

#include <cstdint>

namespace ov_sdk_client {

// Crosses the C interface as a u32: the numbers are fixed.
enum class FirmwareUpdateResult : std::uint32_t {
    Success = 0,
    TransferFailed = 1,
    UnknownError = 5,
};

// Called synchronously on the updating thread while the device's connection
// lock is held: an observer must not call operations of the same device.
class FirmwareUpdateCallbacks {
public:
    virtual ~FirmwareUpdateCallbacks() = default;
    virtual void update_started(std::uint64_t total_bytes) = 0;
    virtual void update_progress(std::uint64_t bytes_sent) = 0;
    virtual void start_finalizing() = 0;
    virtual void update_finished(FirmwareUpdateResult result) = 0;
};

}  // namespace ov_sdk_client
