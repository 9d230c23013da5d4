// Announces a running fleet by multicast DNS, so that a scan finds it: each
// device as an instance of "_zu-command-api._tcp.local." on the interface
// that carries the device's listening address.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim {

class Announcer {
public:
    // Registers every device whose announcement is enabled, honouring the
    // options: a second instance name, a port where nothing listens, extra
    // addresses listed before the bound one. Devices bound to loopback are
    // announced on loopback only, so nothing leaves the machine for them.
    static std::expected<Announcer, std::string> start(const Simulator &simulator);

    // A device leaves: goodbyes for its instances. False when it has none.
    bool withdraw(std::size_t device);
    // A device that left is announced again as it was.
    std::expected<void, std::string> announce_again(std::size_t device);

    Announcer(Announcer &&) noexcept;
    Announcer &operator=(Announcer &&) noexcept;
    ~Announcer();  // sends goodbyes

private:
    struct Impl;
    explicit Announcer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov_device_sim
