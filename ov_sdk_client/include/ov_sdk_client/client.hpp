// Entry point of the device client: finds devices by mDNS service discovery
// of "_zu-command-api._tcp.local.", or opens the addresses it is given, and
// returns the devices sorted by EAN, then serial number; devices of equal EAN
// and serial number in the order they were opened (their first requests
// sent).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/host_port.hpp"
#include "ov_sdk_client/socket_address.hpp"

namespace ov_sdk_client {

// What a scan uses of a resolved service instance.
struct ResolvedInstance {
    std::vector<IpAddress> addresses;
    std::uint16_t port = 0;
    // The address as the caller named it; empty for an announced instance.
    // Initialised here so that brace-initialising callers need not name it.
    std::string name = {};
    // The announced instance's name; empty for an address given by hand.
    std::string instance_name = {};
};

struct ScanOptions {
    // How long a scan listens.
    Duration browse_time = Duration::from_millis(1000);
    // Names of the network interfaces to browse, loopback included when
    // named; empty: every up, multicast-capable one (loopback only when there
    // is no other).
    std::vector<std::string> interfaces;
};

struct ClientOptions {
    // Read and write timeout of every device connection, and the limit of
    // each connection attempt.
    Duration tcp_timeout = Duration::from_millis(1000);
    ScanOptions scan;
    // Where the devices are when discovery cannot reach them: find_devices
    // opens these instead of scanning.
    std::vector<HostPort> addresses;
    // Told of every frame and of what the library used to print; shared by
    // the devices the client opens. None: nothing is told.
    SharedObserver observer = standard_observer();
    // Shared by the devices the client opens (Device::create): once set,
    // their requests fail with Cancelled. The caller sets it (from another
    // thread, or a signal handler that interrupts the waiting thread) and
    // resets it between operations.
    std::shared_ptr<CancelToken> cancel;
};

// At most this many resolved instances are being opened at once.
inline constexpr std::size_t kMaxConcurrentConnects = 32;

struct Client {
    explicit Client(ClientOptions options = {}) : options(std::move(options)) {}
    explicit Client(Duration tcp_timeout) { options.tcp_timeout = tcp_timeout; }

    ClientOptions options;

    // open_addresses(options.addresses) when there are any, else
    // scan_for_devices().
    std::expected<std::vector<Device>, Error> find_devices() const;
    // Browses for options.scan.browse_time.
    std::expected<std::vector<Device>, Error> scan_for_devices() const;
    // Blocks for at least `timeout`, plus about one tcp_timeout for the
    // connections still in progress then; instances are opened concurrently.
    // An instance that has not opened is not tried again for the same
    // records, and for new ones at most once a second.
    // An empty list is a success; so is a scan with no interface to browse
    // (a NoInterfaceToBrowse event says so). A named interface that does not
    // exist, is down or cannot multicast is a DeviceDiscoveryError naming it.
    std::expected<std::vector<Device>, Error> scan_for_devices_with_timeout(Duration timeout) const;
    // Opens the given addresses as a scan opens what it resolves, without
    // browsing: concurrently, a DeviceOpenFailed event for each that cannot
    // be opened (a host name that does not resolve among them, or not within
    // one tcp_timeout: names are looked up side by side), the rest sorted as
    // a scan sorts.
    std::expected<std::vector<Device>, Error> open_addresses(std::span<const HostPort> addresses) const;
    // A device as soon as it is open, on the thread that opened it.
    using OnOpened = std::function<void(const Device &)>;
    // find_devices, where the threads that open the devices also work on
    // them: `opened` runs on each device right after it opened, at most
    // `parallel` devices (0 counts as 1) being opened or worked on at once,
    // several on different threads at the same time. Returns once every
    // device opened has been worked on.
    std::expected<std::vector<Device>, Error> find_devices_and_run(std::size_t parallel,
                                                                   const OnOpened &opened) const;
    // Tries the addresses (at most 32 of them) side by side, all within one
    // tcp_timeout; the first that accepts a connection decides
    // (Device::create's result). NetworkError when none does.
    std::expected<Device, Error> connect_device(const ResolvedInstance &resolved) const;
};

}  // namespace ov_sdk_client
