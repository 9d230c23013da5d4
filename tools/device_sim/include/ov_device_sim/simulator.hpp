// A fleet of simulated devices, each listening on its own TCP port and
// answering the device side of the wire protocol; owns the sockets, the
// threads that serve them (one for the listeners, one per open connection),
// and each device's live state and log.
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

#include "ov_device_sim/device_activity.hpp"
#include "ov_device_sim/fault.hpp"
#include "ov_device_sim/fleet.hpp"
#include "ov_device_sim/request_record.hpp"

namespace ov_device_sim {

// What an mDNS announcement of one device needs.
struct Announcement {
    std::string instance_name;
    std::string address;      // the address the device listens on
    bool dual_stack = false;  // an IPv6 wildcard listener that takes IPv4 too
    std::uint16_t port = 0;   // the listening port, or the override
    std::uint16_t listening_port = 0;
    std::uint64_t ean = 0;
    std::uint64_t serial_number = 0;
    AnnounceSpec options;
};

// Raises the soft open-file limit to the hard limit: a process that runs
// hundreds of devices and clients of them needs more than the usual 1024.
// Fails, saying so, when it cannot, or when `needed` descriptors exceed the
// limit even then.
std::expected<void, std::string> raise_open_file_limit(std::size_t needed = 0);

class Simulator {
public:
    explicit Simulator(FleetSpec fleet);
    ~Simulator();  // stops
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Binds every device and starts serving. On failure nothing stays bound.
    std::expected<void, std::string> start();
    // Closes every listener and connection and joins the serving threads. Idempotent.
    void stop();

    std::size_t size() const;
    // Adds a device to a started or not yet started fleet; returns its index.
    std::expected<std::size_t, std::string> add_device(DeviceSpec spec);

    // Per device, by index in fleet order.
    std::uint16_t port(std::size_t device) const;  // 0 until first bound
    std::string address(std::size_t device) const;
    bool running(std::size_t device) const;
    Announcement announcement(std::size_t device) const;
    std::optional<std::size_t> find_by_serial(std::uint64_t serial_number) const;

    // Closes the device's listener and connections; clients see it vanish.
    std::expected<void, std::string> stop_device(std::size_t device);
    // Stops the device if running and serves it again on the same port.
    // With a replacement description the device comes back as that device
    // (its port still the old one); live state otherwise carries over and an
    // unfinished firmware update is dropped.
    std::expected<void, std::string> restart_device(std::size_t device,
                                                    std::optional<DeviceSpec> replacement = {});

    // The live description, including changes made over the wire (nicknames,
    // configured link modes, TC10 states).
    DeviceSpec spec(std::size_t device) const;
    // Changes the live description atomically; address and port take effect
    // at the next restart.
    void edit(std::size_t device, const std::function<void(DeviceSpec &)> &change);
    DeviceActivity activity(std::size_t device) const;
    std::vector<std::uint8_t> firmware_image(std::size_t device) const;

    void add_fault(std::size_t device, const Fault &fault);
    void clear_faults(std::size_t device);
    std::vector<Fault> faults(std::size_t device) const;

    std::vector<RequestRecord> requests(std::size_t device) const;
    void clear_requests(std::size_t device);
    // Waits until the device has received at least `count` requests in all
    // (not only those still logged); false on timeout.
    bool wait_for_requests(std::size_t device, std::uint64_t count,
                           std::chrono::milliseconds timeout) const;
    // Waits until the device has exactly `count` connections open.
    bool wait_for_open_connections(std::size_t device, std::size_t count,
                                   std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov_device_sim
