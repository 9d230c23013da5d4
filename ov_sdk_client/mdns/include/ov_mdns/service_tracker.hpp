// The browser's memory of one service type: instances, their SRV and TXT
// data and their hosts' addresses, kept per interface, turned into events and
// follow-up questions. No I/O, so its rules are tested without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov_mdns/browse_event.hpp"
#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {

// Bounds on what one browse remembers, so a flood of packets cannot grow
// memory without limit. Records beyond them are ignored.
struct TrackerLimits {
    std::size_t max_instances = 1024;
    std::size_t max_addresses = 4096;  // over all hosts and interfaces
    std::size_t max_addresses_per_host = 32;
};

struct FollowUpQuestion {
    DnsName name;
    std::uint16_t type = 0;
    std::uint32_t interface = 0;
};

class ServiceTracker {
public:
    using Clock = std::chrono::steady_clock;

    // `settle`: how long a newly resolvable instance waits for the rest of its
    // addresses (other interfaces, the other family) before it is reported.
    ServiceTracker(DnsName service_type, TrackerLimits limits, Clock::duration settle);

    // A response received on `interface`; records are taken from every
    // section alike. Records with TTL 0 only withdraw.
    void on_response(const Message &m, std::uint32_t interface, Clock::time_point now,
                     std::vector<BrowseEvent> &events);
    // Expiry and settled resolutions due at `now`.
    void on_timer(Clock::time_point now, std::vector<BrowseEvent> &events);
    // Every pending resolution at once (the browse is stopping).
    void flush(Clock::time_point now, std::vector<BrowseEvent> &events);
    // Questions for the SRV and address records an answer lacked, each asked
    // at most a few times, a second apart.
    std::vector<FollowUpQuestion> follow_ups(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;

    std::size_t instance_count() const { return instances_.size(); }
    std::size_t address_count() const { return address_count_; }

private:
    struct Lifetime {
        Clock::time_point learnt;
        Clock::time_point expires;
    };
    struct Retry {
        int sent = 0;
        Clock::time_point next{};
    };
    struct Srv {
        DnsName target;
        std::uint16_t port = 0;
        Lifetime life;
    };
    struct OnInterface {
        std::uint32_t interface = 0;
        std::optional<Lifetime> ptr;
        std::optional<Srv> srv;
        std::optional<std::pair<std::vector<std::string>, Lifetime>> txt;
        Retry srv_retry;
        Retry address_retry;
    };
    struct Resolution {
        std::uint16_t port = 0;
        DnsName host;
        std::vector<Address> addresses;
        std::vector<std::string> txt;
    };
    struct Instance {
        DnsName name;
        std::vector<OnInterface> seen;  // in order of first sight
        std::optional<Resolution> reported;
        std::optional<Clock::time_point> settle_at;
    };
    struct HostAddress {
        Address address;
        Lifetime life;
    };
    struct Host {
        std::vector<HostAddress> addresses;
    };

    void on_ptr(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now,
                std::vector<BrowseEvent> &events);
    void on_srv_or_txt(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now);
    void on_address(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now);
    OnInterface *on_interface(Instance &instance, std::uint32_t interface, bool create);
    // An SRV on this interface whose target has no address learnt there.
    bool lacks_address(const OnInterface &s) const;
    std::optional<Resolution> resolve(const Instance &instance, Clock::time_point now) const;
    bool worth_reporting(const Instance &instance, const Resolution &r) const;
    void mark_changed(Clock::time_point now);
    void report_settled(Clock::time_point now, bool all, std::vector<BrowseEvent> &events);
    void remove_instance(const std::string &key, std::vector<BrowseEvent> &events);
    void drop_unused_hosts();

    DnsName service_type_;
    TrackerLimits limits_;
    Clock::duration settle_;
    std::map<std::string, Instance> instances_;  // by name_key
    std::map<std::string, Host> hosts_;          // by name_key, only SRV targets
    std::vector<std::string> touched_;           // instances changed by the current response
    std::size_t address_count_ = 0;
};

}  // namespace ov_mdns
