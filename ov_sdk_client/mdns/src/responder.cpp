// The responder's registry, answers and announcements. Multicast queries get
// multicast answers on the interface they came from; unicast-reply (legacy)
// queries, from a port other than 5353, get a unicast answer echoing the query.
// Types a name lacks are denied with NSEC records so that queriers need not
// wait for them, and answers a query already lists as known are left out.
#include "ov_mdns/responder.hpp"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "ov_mdns/dns_message.hpp"
#include "ov_mdns/response_packer.hpp"
#include "udp_socket.hpp"
#include "wakeup.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAnnounceInterval = 1s;
// Fits an Ethernet MTU with the IPv6 and UDP headers.
constexpr std::size_t kMaxPacket = 1400;
// Unicast-reply queriers are plain DNS resolvers: short TTLs, no cache flush.
constexpr std::uint32_t kLegacyTtl = 10;
constexpr int kBurst = 64;
// The answer delay of an instance with a source of its own, and the most
// such answers waiting at once (beyond it, queries go unanswered).
constexpr auto kMinAnswerDelay = 20ms;
constexpr auto kMaxAnswerDelay = 120ms;
constexpr std::size_t kMaxDelayedPackets = 16384;

struct Registered {
    ServiceInstance spec;
    DnsName instance, type, host;
    // name_key(instance), kept: instances are looked up by it once per
    // announcement, and a fleet of a thousand makes that a million times.
    std::string key;
};

ResourceRecord record(DnsName name, std::uint16_t type, RecordData data, std::uint32_t ttl, bool flush) {
    ResourceRecord r;
    r.name = std::move(name);
    r.type = type;
    r.data = std::move(data);
    r.ttl = ttl;
    r.cache_flush = flush;
    return r;
}

// How records are sent: multicast, announcements and goodbyes flush caches;
// answers to unicast-reply queries must not.
struct Style {
    std::uint32_t ttl;
    bool flush;
};

ResourceRecord ptr_record(const Registered &r, Style s) {
    return record(r.type, rr::kPtr, PtrData{r.instance}, s.ttl, false);
}
ResourceRecord srv_record(const Registered &r, Style s) {
    return record(r.instance, rr::kSrv, SrvData{0, 0, r.spec.port, r.host}, s.ttl, s.flush);
}
ResourceRecord txt_record(const Registered &r, Style s) {
    return record(r.instance, rr::kTxt, TxtData{r.spec.txt}, s.ttl, s.flush);
}

std::vector<ResourceRecord> address_records(const Registered &r, const NetInterface &on, Style s) {
    std::vector<Address> addresses = r.spec.addresses;
    if (addresses.empty()) {
        if (r.spec.ipv4)
            for (const auto &a : on.ipv4) addresses.push_back(Address::v4(a));
        if (r.spec.ipv6)
            for (const auto &a : on.ipv6) addresses.push_back(Address::v6_address(a));
    }
    std::vector<ResourceRecord> out;
    for (const auto &a : addresses) {
        if (!a.v6) {
            AData d;
            std::copy_n(a.bytes.begin(), 4, d.address.begin());
            out.push_back(record(r.host, rr::kA, d, s.ttl, s.flush));
        } else {
            out.push_back(record(r.host, rr::kAaaa, AaaaData{a.bytes}, s.ttl, s.flush));
        }
    }
    return out;
}

// For a host with addresses of one family only on `on`: the NSEC saying so,
// which spares queriers waiting for the other family (RFC 6762 section 6.1).
std::optional<ResourceRecord> missing_family(const Registered &r, const NetInterface &on, Style s) {
    const auto addresses = address_records(r, on, s);
    if (addresses.empty()) return std::nullopt;
    const std::uint16_t family = addresses.front().type;
    for (const auto &a : addresses)
        if (a.type != family) return std::nullopt;
    return record(r.host, rr::kNsec, NsecData{r.host, {family}}, s.ttl, s.flush);
}

// The address records of the host with the NSEC completing them, if any.
std::vector<ResourceRecord> host_records(const Registered &r, const NetInterface &on, Style s) {
    auto out = address_records(r, on, s);
    if (auto nsec = missing_family(r, on, s)) out.push_back(std::move(*nsec));
    return out;
}

bool asks(const Question &q, std::uint16_t type) {
    return (q.rclass == kClassIn || q.rclass == rr::kAny) && (q.type == type || q.type == rr::kAny);
}

bool same_data(const RecordData &a, const RecordData &b) {
    const auto *pa = std::get_if<PtrData>(&a);
    const auto *pb = std::get_if<PtrData>(&b);
    if (pa != nullptr && pb != nullptr) return same_name(pa->target, pb->target);
    return a == b;
}

// The querier lists it among its known answers with at least half its TTL left.
bool already_known(const Message &query, const ResourceRecord &r) {
    return std::any_of(query.records.begin(), query.records.end(), [&](const ResourceRecord &k) {
        return k.section == Section::Answer && k.type == r.type && k.rclass == r.rclass &&
               2 * std::uint64_t{k.ttl} >= r.ttl && same_name(k.name, r.name) && same_data(k.data, r.data);
    });
}

// The records about one instance, and the address they are sent from
// (absent: the interface's own).
struct SourcedGroup {
    std::optional<Address> source;
    RecordGroup group;
};

// RFC 6762 section 7.1: answers the querier already holds are not sent, and
// a group left without answers takes its additionals with it.
void drop_known_answers(const Message &query, std::vector<SourcedGroup> &groups) {
    for (auto &g : groups)
        std::erase_if(g.group.answers, [&](const ResourceRecord &r) { return already_known(query, r); });
    std::erase_if(groups, [](const SourcedGroup &g) { return g.group.answers.empty(); });
}

// The groups of the interface's own address together; those of each other
// source apart.
std::map<std::optional<std::array<std::uint8_t, 16>>, std::pair<std::optional<Address>, std::vector<RecordGroup>>>
by_source(std::vector<SourcedGroup> groups) {
    std::map<std::optional<std::array<std::uint8_t, 16>>, std::pair<std::optional<Address>, std::vector<RecordGroup>>>
        out;
    for (auto &g : groups) {
        auto &bucket = out[g.source ? std::optional(g.source->bytes) : std::nullopt];
        bucket.first = g.source;
        bucket.second.push_back(std::move(g.group));
    }
    return out;
}

}  // namespace

struct Responder::Impl {
    struct Group6 {
        std::uint32_t interface;
        UdpSocket socket;
    };
    struct Pending {
        Clock::time_point when;
        std::string key;
        int left;
    };
    // An answer of an instance with a source of its own, waiting its turn.
    struct Delayed {
        Clock::time_point when;
        const UdpSocket *socket;
        std::vector<std::uint8_t> packet;
        sockaddr_storage to;
        std::uint32_t interface;
        Address source;
    };

    ResponderOptions options;
    std::vector<NetInterface> interfaces;
    std::optional<UdpSocket> group4;
    std::vector<Group6> group6;
    Wakeup wakeup;
    std::mutex stop_mutex;  // one stop() at a time
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex mutex;
    std::vector<Registered> instances;  // guarded by mutex
    std::vector<Pending> pending;       // guarded by mutex
    std::vector<Delayed> delayed;       // guarded by mutex
    std::minstd_rand random{std::random_device{}()};  // guarded by mutex

    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(9001);

    const NetInterface *interface(std::uint32_t index) const {
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto &i) { return i.index == index; });
        return it == interfaces.end() ? nullptr : &*it;
    }

    const UdpSocket *group_socket(const NetInterface &on, bool v6) const {
        const UdpSocket *socket = nullptr;
        if (!v6 && group4 && on.has_ipv4()) socket = &*group4;
        for (auto &g : group6)
            if (v6 && g.interface == on.index) socket = &g.socket;
        return socket;
    }

    // A source of the other family than the packet cannot send it.
    static const Address *usable(const std::optional<Address> &source, bool v6) {
        return source && source->v6 == v6 ? &*source : nullptr;
    }

    void multicast(const std::vector<RecordGroup> &groups, const NetInterface &on, bool v6,
                   const std::optional<Address> &source = std::nullopt) {
        const UdpSocket *socket = group_socket(on, v6);
        if (socket == nullptr || (source && !usable(source, v6))) return;
        for (const auto &packet : pack_response(0, {}, groups, kMaxPacket))
            send_datagram(*socket, packet, group_address(v6, on.index), &on, usable(source, v6));
    }

    // Under `mutex`. Sent by the receive thread once due.
    void send_later(const UdpSocket &socket, std::vector<std::vector<std::uint8_t>> packets,
                    const sockaddr_storage &to, const NetInterface &on, const Address &source) {
        std::uniform_int_distribution<long> spread(kMinAnswerDelay.count(), kMaxAnswerDelay.count());
        const auto when = Clock::now() + std::chrono::milliseconds(spread(random));
        for (auto &packet : packets) {
            if (delayed.size() >= kMaxDelayedPackets) return;
            delayed.push_back({when, &socket, std::move(packet), to, on.index, source});
        }
        wakeup.signal();
    }

    void send_due_answers(Clock::time_point now) {
        std::vector<Delayed> due;
        {
            std::lock_guard lock(mutex);
            auto first_later = std::partition(delayed.begin(), delayed.end(), [&](const Delayed &d) { return d.when <= now; });
            due.assign(std::make_move_iterator(delayed.begin()), std::make_move_iterator(first_later));
            delayed.erase(delayed.begin(), first_later);
        }
        for (const auto &d : due)
            if (const NetInterface *on = interface(d.interface))
                send_datagram(*d.socket, d.packet, d.to, on, &d.source);
    }

    // Every record of the instance, unsolicited, on every interface.
    void announce(const Registered &r, std::uint32_t ttl) {
        const Style style{ttl, true};
        for (const auto &on : interfaces) {
            RecordGroup g;
            g.answers = {ptr_record(r, style), srv_record(r, style), txt_record(r, style)};
            for (auto &a : address_records(r, on, style)) g.answers.push_back(std::move(a));
            if (auto nsec = missing_family(r, on, style)) g.additionals.push_back(std::move(*nsec));
            multicast({g}, on, false, r.spec.source);
            multicast({g}, on, true, r.spec.source);
        }
    }

    std::vector<SourcedGroup> answers(const Message &query, const NetInterface &on, Style style) const {
        std::vector<SourcedGroup> groups;
        for (const auto &q : query.questions) {
            for (const auto &r : instances) {
                if (asks(q, rr::kPtr) && same_name(q.name, r.type)) {
                    RecordGroup g{{ptr_record(r, style)}, {srv_record(r, style), txt_record(r, style)}};
                    for (auto &a : host_records(r, on, style)) g.additionals.push_back(std::move(a));
                    groups.push_back({r.spec.source, std::move(g)});
                }
                if (same_name(q.name, r.instance)) {
                    RecordGroup g;
                    if (asks(q, rr::kSrv)) {
                        g.answers.push_back(srv_record(r, style));
                        g.additionals = host_records(r, on, style);
                    }
                    if (asks(q, rr::kTxt)) g.answers.push_back(txt_record(r, style));
                    // Any other type: the instance has none, and says so.
                    if (g.answers.empty() && (q.rclass == kClassIn || q.rclass == rr::kAny))
                        g.answers.push_back(record(r.instance, rr::kNsec, NsecData{r.instance, {rr::kTxt, rr::kSrv}},
                                                   style.ttl, style.flush));
                    if (!g.answers.empty()) groups.push_back({r.spec.source, std::move(g)});
                }
            }
            // A host shared by several instances is answered once.
            for (const auto &r : instances) {
                if (!same_name(q.name, r.host)) continue;
                RecordGroup g;
                for (auto &a : address_records(r, on, style))
                    if (asks(q, a.type)) g.answers.push_back(std::move(a));
                if (auto nsec = missing_family(r, on, style)) {
                    // Asked for the family it lacks: the NSEC is the answer.
                    if (g.answers.empty() && (asks(q, rr::kA) || asks(q, rr::kAaaa) || asks(q, rr::kNsec)))
                        g.answers.push_back(std::move(*nsec));
                    else if (!g.answers.empty())
                        g.additionals.push_back(std::move(*nsec));
                }
                if (!g.answers.empty()) groups.push_back({r.spec.source, std::move(g)});
                break;
            }
        }
        drop_known_answers(query, groups);
        return groups;
    }

    // Under `mutex`: the packets go now from the interface's own address,
    // or later from the instance's.
    void send(const UdpSocket &socket, std::vector<std::vector<std::uint8_t>> packets, const sockaddr_storage &to,
              const NetInterface &on, const std::optional<Address> &source) {
        const bool v6 = to.ss_family == AF_INET6;
        if (!source) {
            for (const auto &packet : packets) send_datagram(socket, packet, to, &on);
        } else if (usable(source, v6)) {
            send_later(socket, std::move(packets), to, on, *source);
        }
    }

    void answer(const UdpSocket &socket, const Datagram &d, const Message &query, const NetInterface &on) {
        const bool v6 = d.from.ss_family == AF_INET6;
        const bool legacy = port_of(d.from) != kMdnsPort;
        std::lock_guard lock(mutex);
        if (legacy) {
            const auto groups = answers(query, on, Style{std::min(options.ttl, kLegacyTtl), false});
            for (auto &[key, bucket] : by_source(groups))
                send(socket, pack_response(query.id, query.questions, bucket.second, kMaxPacket), d.from, on,
                     bucket.first);
            return;
        }
        const auto groups = answers(query, on, Style{options.ttl, true});
        if (groups.empty()) return;
        const bool unicast = std::any_of(query.questions.begin(), query.questions.end(),
                                         [](const Question &q) { return q.unicast_response; });
        const UdpSocket *group = group_socket(on, v6);
        for (auto &[key, bucket] : by_source(groups)) {
            if (unicast) send(socket, pack_response(0, {}, bucket.second, kMaxPacket), d.from, on, bucket.first);
            if (group != nullptr)
                send(*group, pack_response(0, {}, bucket.second, kMaxPacket), group_address(v6, on.index), on,
                     bucket.first);
        }
    }

    void send_due_announcements(Clock::time_point now) {
        std::lock_guard lock(mutex);
        for (auto &p : pending) {
            if (p.when > now) continue;
            auto it = std::find_if(instances.begin(), instances.end(),
                                   [&](const Registered &r) { return r.key == p.key; });
            if (it != instances.end()) announce(*it, options.ttl);
            p.when = now + kAnnounceInterval;
            --p.left;
        }
        std::erase_if(pending, [&](const Pending &p) {
            return p.left <= 0 || std::none_of(instances.begin(), instances.end(), [&](const Registered &r) {
                       return r.key == p.key;
                   });
        });
    }

    // The next announcement or delayed answer due.
    std::optional<Clock::time_point> next_send() {
        std::lock_guard lock(mutex);
        std::optional<Clock::time_point> next;
        for (const auto &p : pending)
            if (!next || p.when < *next) next = p.when;
        for (const auto &d : delayed)
            if (!next || d.when < *next) next = d.when;
        return next;
    }

    void run() {
        struct Source {
            const UdpSocket *socket;
            std::uint32_t interface;
        };
        std::vector<Source> sources;
        if (group4) sources.push_back({&*group4, 0});
        for (auto &g : group6) sources.push_back({&g.socket, g.interface});
        std::vector<pollfd> fds{{wakeup.fd(), POLLIN, 0}};
        for (const auto &s : sources) fds.push_back({s.socket->fd(), POLLIN, 0});
        while (!stopping.load()) {
            send_due_announcements(Clock::now());
            send_due_answers(Clock::now());
            int timeout = -1;
            if (auto next = next_send()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 60'000));
            }
            if (poll(fds.data(), fds.size(), timeout) < 0) continue;
            if (fds[0].revents != 0) wakeup.drain();
            for (std::size_t i = 0; i < sources.size(); ++i) {
                if (fds[i + 1].revents == 0) continue;
                for (int n = 0; n < kBurst; ++n) {
                    auto d = receive_datagram(*sources[i].socket, buffer);
                    if (!d) break;
                    // Responses, its own looped back among them, are dropped
                    // unparsed: a fleet of its own answering from many
                    // addresses would otherwise keep this thread parsing
                    // while its answers wait.
                    if (d->size < 4 || (buffer[2] & (kFlagResponse >> 8)) != 0) continue;
                    const NetInterface *on = interface(sources[i].interface != 0 ? sources[i].interface : d->interface);
                    if (on == nullptr) continue;
                    const auto m = parse_message(std::span<const std::uint8_t>(buffer.data(), d->size));
                    if (!m || m->is_response() || (m->flags & kOpcodeAndRcodeMask) != 0) continue;
                    answer(*sources[i].socket, *d, *m, *on);
                }
            }
        }
    }
};

Responder::Responder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Responder::Responder(Responder &&) noexcept = default;
Responder &Responder::operator=(Responder &&other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
Responder::~Responder() { stop(); }

std::expected<Responder, std::string> Responder::create(ResponderOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    for (auto &i : select_interfaces(list_interfaces(), options.interfaces)) {
        if (!options.ipv4) i.ipv4.clear();
        if (!options.ipv6) i.ipv6.clear();
        if (i.has_ipv4() || i.has_ipv6()) impl->interfaces.push_back(std::move(i));
    }
    if (impl->interfaces.empty()) return std::unexpected("no usable network interface");
    if (!impl->wakeup.valid()) return std::unexpected("cannot create a wake-up descriptor");
    std::vector<std::uint32_t> v4;
    for (const auto &i : impl->interfaces)
        if (i.has_ipv4()) v4.push_back(i.index);
    std::string failures;
    if (!v4.empty()) {
        if (auto s = open_group_v4(v4)) impl->group4 = std::move(*s);
        else failures += s.error() + "; ";
    }
    for (const auto &i : impl->interfaces) {
        if (!i.has_ipv6()) continue;
        if (auto s = open_group_v6(i.index)) impl->group6.push_back({i.index, std::move(*s)});
        else failures += s.error() + "; ";
    }
    if (!impl->group4 && impl->group6.empty()) return std::unexpected("cannot take port 5353: " + failures);
    try {
        impl->thread = std::thread([p = impl.get()] { p->run(); });
    } catch (const std::system_error &e) {
        return std::unexpected(std::string("cannot start the receive thread: ") + e.what());
    }
    return Responder(std::move(impl));
}

std::expected<void, std::string> Responder::add(ServiceInstance instance) {
    auto type = parse_name_text(instance.service_type);
    auto host = parse_name_text(instance.host_name);
    if (!type || type->labels.empty() || !host || host->labels.empty()) return std::unexpected("invalid name");
    if (instance.instance_name.empty() || instance.instance_name.size() > kMaxLabelLength)
        return std::unexpected("invalid instance name");
    Registered r{instance, child_name(instance.instance_name, *type), *type, *host, {}};
    if (!r.instance.valid()) return std::unexpected("instance name too long");
    const std::string key = name_key(r.instance);
    r.key = key;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto &other : impl_->instances)
            if (other.key == key) return std::unexpected("instance already registered");
        impl_->instances.push_back(std::move(r));
        if (impl_->options.announcements > 0)
            impl_->pending.push_back({Clock::now(), key, impl_->options.announcements});
    }
    impl_->wakeup.signal();
    return {};
}

bool Responder::remove(std::string_view instance_name, std::string_view service_type) {
    const auto type = parse_name_text(service_type);
    if (!type) return false;
    const std::string key = name_key(child_name(std::string(instance_name), *type));
    std::lock_guard lock(impl_->mutex);
    auto it = std::find_if(impl_->instances.begin(), impl_->instances.end(),
                           [&](const Registered &r) { return r.key == key; });
    if (it == impl_->instances.end()) return false;
    impl_->announce(*it, 0);
    impl_->instances.erase(it);
    return true;
}

void Responder::stop() {
    if (!impl_) return;
    std::lock_guard stop_lock(impl_->stop_mutex);
    if (!impl_->thread.joinable()) return;
    impl_->stopping.store(true);
    impl_->wakeup.signal();
    impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    for (const auto &r : impl_->instances) impl_->announce(r, 0);
    impl_->instances.clear();
}

const std::vector<NetInterface> &Responder::interfaces() const { return impl_->interfaces; }

}  // namespace ov_mdns
