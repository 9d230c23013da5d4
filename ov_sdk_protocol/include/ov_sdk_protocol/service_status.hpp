// Typed form of the u16 service status a device reports in most answers.
#pragma once

#include <cstdint>
#include <string>

namespace ov_sdk_protocol {

struct ServiceStatus {
    enum class Kind : std::uint8_t {
        Success,
        Unmapped,  // text: "ServiceStatus mapping for {} not yet implemented"
        OperationNotPermitted,
        OperationNotSupportedByInterface,
        OperationNotSupportedByDevice,
        OperationFailed,
        UnspecifiedError,
    };

    Kind kind = Kind::Success;
    std::string text;  // Unmapped only

    // Never fails: statuses without their own value become Unmapped.
    static ServiceStatus from_wire(std::uint32_t wire_status);

    bool operator==(const ServiceStatus &) const = default;
};

}  // namespace ov_sdk_protocol
