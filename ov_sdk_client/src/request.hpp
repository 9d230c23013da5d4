// Building blocks shared by the device and interface operations: binding an
// operation's arguments to its pack call, and judging an action's answer.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "ov_sdk_client/connection.hpp"
#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client::detail {

// The pack call of a request with its arguments after version and buffer.
template <class Pack, class... Args>
auto request(Pack pack, Args... args) {
    return [pack, ... args = std::move(args)](std::uint32_t version,
                                              ov_sdk_protocol::Buffer buffer) mutable {
        return pack(version, buffer, std::move(args)...);
    };
}

// An action's answer is only the device's status: Success is success, any
// other status is the client error it converts to.
inline std::expected<void, Error> accepted(
    std::expected<ov_sdk_protocol::ServiceStatus, Error> status) {
    if (!status) return std::unexpected(std::move(status.error()));
    if (status->kind == ov_sdk_protocol::ServiceStatus::Kind::Success) return {};
    return std::unexpected(error_from_service_status(std::move(*status)));
}

}  // namespace ov_sdk_client::detail
