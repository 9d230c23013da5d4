// Typed form of the device's service status: the few statuses callers act on
// get values of their own, every other one is Unmapped with its name.
#include "ov_sdk_protocol/service_status.hpp"

#include <array>
#include <expected>
#include <string>

#include "ov_protocol.h"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_sdk_protocol {

namespace {

struct Mapped {
    std::uint32_t wire;
    ServiceStatus::Kind kind;
};

constexpr std::array mapped{
    Mapped{OV_SERVICE_STATUS_SUCCESS, ServiceStatus::Kind::Success},
    Mapped{OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED, ServiceStatus::Kind::OperationNotPermitted},
    Mapped{OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE,
           ServiceStatus::Kind::OperationNotSupportedByInterface},
    Mapped{OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE,
           ServiceStatus::Kind::OperationNotSupportedByDevice},
    Mapped{OV_SERVICE_STATUS_OPERATION_FAILED, ServiceStatus::Kind::OperationFailed},
    Mapped{OV_SERVICE_STATUS_UNSPECIFIED_ERROR, ServiceStatus::Kind::UnspecifiedError},
};

}  // namespace

ServiceStatus ServiceStatus::from_wire(std::uint32_t wire_status) {
    for (const Mapped &entry : mapped) {
        if (entry.wire == wire_status) {
            return {entry.kind, {}};
        }
    }
    // Statuses newer than this library have no constant name; their number
    // still tells a reader which one the device sent.
    const char *name = ov_service_status_name(wire_status);
    return {Kind::Unmapped,
            "ServiceStatus mapping for " +
                (name != nullptr ? std::string(name) : std::to_string(wire_status)) +
                " not yet implemented"};
}

Result<void> service_status_into_result(std::uint32_t wire_status) {
    if (wire_status == OV_SERVICE_STATUS_SUCCESS) {
        return {};
    }
    return std::unexpected(Error::service_status(ServiceStatus::from_wire(wire_status)));
}

}  // namespace ov_sdk_protocol
