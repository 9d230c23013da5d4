// Which physical devices (EAN and serial number) have a firmware update
// running in this process, whatever connection each uses. Two updates of one
// device through two connections would interleave their chunks and leave
// the device with neither image.
#pragma once

#include <cstdint>
#include <optional>

namespace ov_sdk_client::detail {

class UpdateClaim {
public:
    // Absent when an update of that device is already running.
    static std::optional<UpdateClaim> take(std::uint64_t ean, std::uint64_t serial_number);

    UpdateClaim(UpdateClaim &&other) noexcept;
    UpdateClaim(const UpdateClaim &) = delete;
    UpdateClaim &operator=(const UpdateClaim &) = delete;
    UpdateClaim &operator=(UpdateClaim &&) = delete;
    ~UpdateClaim();

private:
    UpdateClaim(std::uint64_t ean, std::uint64_t serial_number)
        : ean_(ean), serial_number_(serial_number), held_(true) {}

    std::uint64_t ean_;
    std::uint64_t serial_number_;
    bool held_;
};

}  // namespace ov_sdk_client::detail
