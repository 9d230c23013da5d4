// What a device tells of itself when its connection opens.
#pragma once

#include <cstdint>
#include <expected>

#include "ov_sdk_client/connection_info.hpp"
#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client {

struct DeviceIdentity {
    std::uint32_t protocol_version = 0;
    std::uint64_t ean = 0;
    std::uint64_t serial_number = 0;
};

// Asks the device on the connection's stream for its protocol version (and
// keeps it on the connection), EAN and serial number.
std::expected<DeviceIdentity, Error> read_identity(ConnectionInfo &info);

}  // namespace ov_sdk_client
