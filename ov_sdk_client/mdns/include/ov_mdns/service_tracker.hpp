// The browser's memory of one service type: instances, their SRV and TXT
// data and their hosts' addresses, kept per interface, turned into events and
// follow-up questions. No I/O, so its rules are tested without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov_mdns/address.hpp"
#include "ov_mdns/browse_event.hpp"
#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {

// Bounds on what one browse remembers, so a flood of packets cannot grow
// memory without limit. Addresses beyond them are ignored; a new instance
// beyond them takes the place of one that matters less (see ServiceTracker).
struct TrackerLimits {
    std::size_t max_instances = 1024;
    std::size_t max_addresses = 4096;  // over all hosts and interfaces
    std::size_t max_addresses_per_host = 32;
    // What the answers from one source address may hold, so that a host
    // announcing made-up instances leaves room for every other host.
    std::size_t max_instances_per_sender = 512;
    // Follow-up questions asked per second at most (a burst of as many), so
    // that instances made up faster than that cost no query each.
    std::size_t max_follow_ups_per_second = 200;
};

struct FollowUpQuestion {
    DnsName name;
    std::uint16_t type = 0;
    std::uint32_t interface = 0;
};

// A full table makes room by forgetting an instance that has not resolved,
// the one heard least recently. A sender at its own limit makes room among
// its own instances, reported ones too; a sender holding less than an even
// share of a full table takes the place of one of the sender holding the
// most, so that no number of flooding hosts keeps a device out. None gives
// way to another named in the same response, and a confirmed instance (its
// device answered) to none at all.
// Every record costs the same whatever the table holds: instances and hosts
// are found by name, timers wait in queues, and expiry is swept at most a
// few times a second.
class ServiceTracker {
public:
    using Clock = std::chrono::steady_clock;

    // `settle`: how long a newly resolvable instance waits for the rest of its
    // addresses (other interfaces, the other family) before it is reported.
    ServiceTracker(DnsName service_type, TrackerLimits limits, Clock::duration settle);
    // Holds pointers into itself.
    ServiceTracker(const ServiceTracker &) = delete;
    ServiceTracker &operator=(const ServiceTracker &) = delete;

    // A response received on `interface` from `sender`; records are taken
    // from every section alike. A record with TTL 0 only withdraws, one second
    // later.
    void on_response(const Message &m, std::uint32_t interface, const Address &sender, Clock::time_point now,
                     std::vector<BrowseEvent> &events);
    // Expiry and settled resolutions due at `now`.
    void on_timer(Clock::time_point now, std::vector<BrowseEvent> &events);
    // The device behind a resolved instance answered: no flood, from any
    // sender, makes the table forget it; only its expiry or goodbye does.
    void confirm(std::string_view instance_name);
    // Every pending resolution at once (the browse is stopping).
    void flush(Clock::time_point now, std::vector<BrowseEvent> &events);
    // Questions for the SRV and address records an answer lacked, each asked
    // at most a few times, a second apart, and no more in all than the
    // limits allow; those over it wait their turn.
    std::vector<FollowUpQuestion> follow_ups(Clock::time_point now);
    // The PTR records learnt on `interface` that a query there lists so that
    // responders need not repeat them: those with more than half their TTL
    // left, with the TTL they have left.
    std::vector<ResourceRecord> known_answers(std::uint32_t interface, Clock::time_point now) const;
    std::optional<Clock::time_point> next_deadline() const;

    std::size_t instance_count() const { return instances_.size(); }
    std::size_t queued_questions() const { return asks_.size(); }
    std::size_t address_count() const { return address_count_; }

private:
    struct Lifetime {
        Clock::time_point learnt;
        Clock::time_point expires;
        Clock::time_point since;  // when the TTL that sets `expires` was heard
        bool withdrawn = false;   // a goodbye: kept for its last second only
    };
    struct Retry {
        int sent = 0;
        Clock::time_point next{};
        bool queued = false;
    };
    struct Srv {
        DnsName target;
        std::string host;  // name_key of the target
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
    struct Instance;
    // Least recently heard first.
    using Ranking = std::list<Instance *>;
    // Instances by what they may give way to: not resolved; resolved and
    // reported; resolved and waiting for their first report; confirmed
    // (never chosen to make room).
    enum Standing { kUnresolved, kResolved, kPending, kConfirmed, kStandings };
    // Whom a newcomer may push out: another sender's unresolved instances;
    // its own sender's reported ones as well (but not those waiting for
    // their report, so that a device is reported however fast a flood from
    // its own address churns the table); of the sender holding the most,
    // when the newcomer's holds less than its share, those waiting too.
    enum class Reach { Others, Own, Largest };
    struct Instance {
        std::string key;  // name_key(name)
        DnsName name;
        std::string sender;
        std::vector<OnInterface> seen;  // in order of first sight
        std::optional<Resolution> reported;
        std::optional<Clock::time_point> settle_at;
        bool resolvable = false;
        bool confirmed = false;
        Clock::time_point heard{};
        std::uint64_t heard_in = 0;  // the response that last named it
        Ranking::iterator in_all, in_sender;
    };
    struct Sender {
        std::size_t count = 0;
        Ranking heard[kStandings];
    };
    // Senders by how many instances they hold, to find the largest at once.
    using SenderSizes = std::set<std::pair<std::size_t, Sender *>>;
    struct HostAddress {
        Address address;
        Lifetime life;
    };
    struct Host {
        std::vector<HostAddress> addresses;
        std::unordered_map<Instance *, int> users;  // SRV records naming it, per instance
    };
    enum class Ask { Srv, Address, Report };
    struct Timer {
        Clock::time_point when;
        std::uint64_t order;  // first come, first served at equal times
        std::string key;
        std::uint32_t interface;
        Ask ask;
        bool operator>(const Timer &o) const { return when != o.when ? when > o.when : order > o.order; }
    };
    using TimerQueue = std::priority_queue<Timer, std::vector<Timer>, std::greater<>>;

    void on_ptr(const ResourceRecord &r, std::uint32_t interface, const std::string &sender, Clock::time_point now,
                std::vector<BrowseEvent> &events);
    void on_srv_or_txt(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now);
    // True when the host gained an address.
    bool on_address(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now);
    Instance *find(const std::string &key);
    Instance *admit(const DnsName &name, std::string key, const std::string &sender, Clock::time_point now,
                    std::vector<BrowseEvent> &events);
    Instance *victim(const Ranking (&heard)[kStandings], Reach reach) const;
    // Makes room for a newcomer from `sender`; false when none may give way.
    bool make_room(const std::string &sender, std::vector<BrowseEvent> &events);
    void count_sender(Sender &sender, int change);
    static Standing standing(const Instance &instance);
    void rank(Instance &instance, bool resolvable);
    // Moves the instance to the end of its standing's rankings, after a
    // change that may have changed its standing from `from`.
    void restand(Instance &instance, Standing from);
    void set_srv(Instance &instance, OnInterface &s, std::optional<Srv> srv);
    OnInterface *on_interface(Instance &instance, std::uint32_t interface, bool create);
    // Re-resolves after a change: ranking, follow-ups and a report to come.
    void changed(Instance &instance, std::uint32_t interface, Clock::time_point now);
    void schedule(Instance &instance, OnInterface &s, Clock::time_point now);
    // An SRV on this interface whose target has no address learnt there.
    bool lacks_address(const OnInterface &s) const;
    std::optional<Resolution> resolve(const Instance &instance, Clock::time_point now) const;
    bool worth_reporting(const Instance &instance, const Resolution &r) const;
    void expires_at(Clock::time_point t);
    void sweep(Clock::time_point now, std::vector<BrowseEvent> &events);
    void report_settled(Clock::time_point now, bool all, std::vector<BrowseEvent> &events);
    void remove_instance(Instance &instance, std::vector<BrowseEvent> &events);
    void refill_budget(Clock::time_point now);
    void drop_forgotten_asks();
    // When the next follow-up question may be asked, budget allowing.
    Clock::time_point next_ask() const;

    DnsName service_type_;
    TrackerLimits limits_;
    Clock::duration settle_;
    std::unordered_map<std::string, Instance> instances_;  // by name_key
    std::unordered_map<std::string, Host> hosts_;          // by name_key, only SRV targets
    std::unordered_map<std::string, Sender> senders_;      // by source address bytes
    SenderSizes sender_sizes_;
    Ranking heard_[kStandings];                            // every instance
    TimerQueue settles_, asks_;
    std::uint64_t timer_order_ = 0;
    std::uint64_t response_ = 0;  // responses taken so far
    std::vector<std::string> touched_;  // instances changed by the current response
    std::optional<Clock::time_point> next_sweep_, last_sweep_;
    std::size_t address_count_ = 0;
    double follow_up_budget_ = 0;  // questions that may be asked now
    std::optional<Clock::time_point> budget_at_;
};

}  // namespace ov_mdns
