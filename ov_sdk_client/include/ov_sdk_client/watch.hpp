// Watches a lab of devices: keeps discovery running, opens each device as it
// appears, polls each one's interfaces at an interval and tells an observer
// what changed. Owns one state model, the current view of every device, that
// every output reads.
//
// Threads: one browse thread (while browsing), one that calls the observer,
// and one poll thread per watched instance or address, at most
// WatchOptions::max_sources of them. A device that stops answering holds only
// its own poll thread, for at most one tcp_timeout per request. Every member
// function of Watcher may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/host_port.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_sdk_client {

// What the watcher last read of one device.
struct WatchedDevice {
    std::uint64_t ean = 0;
    std::uint64_t serial_number = 0;
    // Members initialised here so that designated initialisers may leave
    // them out.
    std::string address = {};  // the socket address it was reached at
    // The announced instance name, or the address as the caller gave it.
    std::string source = {};
    std::string name = {};
    std::string nickname = {};  // empty too where the device has none (protocol version 1)
    std::string firmware_version = {};
    std::vector<ov_sdk_protocol::InterfaceStatus> interfaces = {};  // by interface index
    bool reachable = true;
    std::optional<Error> error = {};  // why it is unreachable
    // How long the last poll's exchanges took.
    std::chrono::nanoseconds poll_time{0};

    bool operator==(const WatchedDevice &) const = default;
};

enum class WatchChange : std::uint8_t {
    Appeared,  // first opened
    Left,      // its announcement was withdrawn or expired
    Unreachable,
    Back,  // reachable again
    Link,  // an interface's link went up or down
    Speed,  // of a link that stayed up
    Role,   // of a link that stayed up
    Nickname,
    FirmwareVersion,
};

struct WatchEvent {
    WatchChange change = WatchChange::Appeared;
    std::chrono::system_clock::time_point time;
    // The interface whose link, speed or role changed.
    std::optional<std::size_t> interface;
    // The view before the change (empty for Appeared) and after it (the last
    // view for Left).
    WatchedDevice before;
    WatchedDevice after;
};

// Called on the watcher's one observer thread, one event at a time, in the
// order the state model changed. A slow observer delays only later events;
// beyond WatchOptions::max_queued_events unread ones the oldest are dropped.
using WatchObserver = std::function<void(const WatchEvent &)>;

struct WatchOptions {
    Duration interval = Duration::from_millis(1000);
    // Read and write timeout of every device connection, and the limit of
    // each connection attempt.
    Duration tcp_timeout = Duration::from_millis(1000);
    // Browse continuously for announced devices.
    bool browse = true;
    // Names of the network interfaces to browse; empty: as a scan chooses.
    std::vector<std::string> interfaces;
    // Watched as well as what browsing finds; a host name is looked up at
    // each attempt to open it.
    std::vector<HostPort> addresses;
    // Instances and addresses watched at once; a newcomer beyond them is
    // ignored until one leaves.
    std::size_t max_sources = 1024;
    std::size_t max_queued_events = 4096;
};

class Watcher {
public:
    // Starts browsing (DeviceDiscoveryError as a scan gives it when that
    // cannot be done), one poll thread per address, and the observer thread.
    static std::expected<Watcher, Error> start(WatchOptions options, WatchObserver observer);

    // The current view, sorted by EAN, then serial number.
    std::vector<WatchedDevice> devices() const;
    // Events the observer never saw because too many were waiting.
    std::uint64_t dropped_events() const;

    // Stops browsing and polling, lets the observer see the events already
    // queued, and joins every thread: returns within about one tcp_timeout.
    // Idempotent; the destructor calls it.
    void stop();

    Watcher(Watcher &&) noexcept;
    Watcher &operator=(Watcher &&) noexcept;
    ~Watcher();

    struct Impl;

private:
    explicit Watcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace ov_sdk_client
