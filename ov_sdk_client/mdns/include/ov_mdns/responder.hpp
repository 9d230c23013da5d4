// A small in-process mDNS responder, used by the device simulator to announce
// simulated devices. Written here because no Debian library fits: avahi needs
// its daemon, and tests need announcements they fully control.
//
// Thread safety: all operations may be called from any thread; one receive
// thread per responder answers queries and sends the announcements.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_mdns/address.hpp"
#include "ov_mdns/netif.hpp"

namespace ov_mdns {

inline constexpr std::string_view kDeviceServiceType = "_zu-command-api._tcp.local.";

struct ServiceInstance {
    std::string instance_name;  // one label, e.g. "Simulated device 1"
    std::string service_type = std::string(kDeviceServiceType);
    std::string host_name;  // e.g. "sim-1.local."
    std::uint16_t port = 0;
    // Announced in this order, whether or not anything listens there. Empty:
    // the addresses of the interface each answer leaves on, of the families
    // below (those the service accepts connections on).
    std::vector<Address> addresses;
    bool ipv4 = true;
    bool ipv6 = true;
    std::vector<std::string> txt;
    // Announced and answered from this address instead of the interface's
    // own, as a host of its own would be (one of the host's addresses, such
    // as any of 127/8 on loopback). Its answers then go in packets of their
    // own, each a random 20 to 120 ms late, as separate hosts answering one
    // shared question do, so that a large fleet does not answer in one burst.
    std::optional<Address> source;
};

struct ResponderOptions {
    InterfaceChoice interfaces;
    bool ipv4 = true;
    bool ipv6 = true;
    std::uint32_t ttl = 120;  // seconds, for every record
    int announcements = 2;    // sent a second apart when an instance is added
};

class Responder {
public:
    // Takes port 5353 (shared) on the chosen interfaces and starts the
    // receive thread. Fails when no interface or socket can be had.
    static std::expected<Responder, std::string> create(ResponderOptions options = {});

    // Registers and announces an instance. Fails for a name that is invalid
    // or already registered; one device may be added under several names.
    std::expected<void, std::string> add(ServiceInstance instance);
    // Withdraws an instance with goodbye packets; false when unknown.
    bool remove(std::string_view instance_name, std::string_view service_type = kDeviceServiceType);
    // Goodbyes for every instance, then the receive thread ends. Idempotent.
    void stop();

    const std::vector<NetInterface> &interfaces() const;

    Responder(Responder &&) noexcept;
    Responder &operator=(Responder &&) noexcept;
    ~Responder();

    struct Impl;

private:
    explicit Responder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov_mdns
