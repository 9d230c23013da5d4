// Entry point of the device client: finds devices by mDNS service discovery
// of "_zu-command-api._tcp.local.", connects each one and returns them sorted
// by EAN, then serial number.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/socket_address.hpp"

namespace ov_sdk_client {

// What a scan uses of a resolved service instance.
struct ResolvedInstance {
    std::vector<IpAddress> addresses;
    std::uint16_t port = 0;
};

struct Client {
    Duration tcp_timeout;

    // Browses for 1 s.
    std::expected<std::vector<Device>, Error> scan_for_devices() const;
    // Blocks for at least `timeout`, plus the connections still queued then.
    // An empty list is a success.
    std::expected<std::vector<Device>, Error> scan_for_devices_with_timeout(Duration timeout) const;
    // Tries the addresses in order; the first that accepts a connection
    // decides (Device::create's result). NetworkError when none does.
    std::expected<Device, Error> connect_device(const ResolvedInstance &resolved) const;
};

}  // namespace ov_sdk_client
