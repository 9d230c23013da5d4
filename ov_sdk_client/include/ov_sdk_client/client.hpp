// Entry point of the device client: finds devices by mDNS service discovery
// of "_zu-command-api._tcp.local.", connects each one and returns them sorted
// by EAN, then serial number.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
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

// What a scan tells its caller beside the device list.
enum class ScanNotice : std::uint8_t {
    // No network interface could be browsed (none up and multicast-capable),
    // so the list is empty whatever is out there.
    NoInterfaceToBrowse,
};

// At most this many resolved instances are being opened at once in a scan.
inline constexpr std::size_t kMaxConcurrentConnects = 32;

struct Client {
    explicit Client(Duration tcp_timeout, std::function<void(ScanNotice)> on_scan_notice = {})
        : tcp_timeout(tcp_timeout), on_scan_notice(std::move(on_scan_notice)) {}

    // Read and write timeout of every device connection, and the limit of
    // each connection attempt.
    Duration tcp_timeout;
    // Called on the scanning thread; none: notices are dropped.
    std::function<void(ScanNotice)> on_scan_notice;

    // Browses for 1 s.
    std::expected<std::vector<Device>, Error> scan_for_devices() const;
    // Blocks for at least `timeout`, plus about one `tcp_timeout` for the
    // connections still in progress then; instances are opened concurrently.
    // An empty list is a success.
    std::expected<std::vector<Device>, Error> scan_for_devices_with_timeout(Duration timeout) const;
    // Tries the addresses in order, each attempt bounded by `tcp_timeout`;
    // the first that accepts a connection decides (Device::create's result).
    // NetworkError when none does.
    std::expected<Device, Error> connect_device(const ResolvedInstance &resolved) const;
};

}  // namespace ov_sdk_client
