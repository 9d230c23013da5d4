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
#include <mutex>
#include <optional>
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

struct Registered {
    ServiceInstance spec;
    DnsName instance, type, host;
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

// RFC 6762 section 7.1: answers the querier already holds are not sent, and
// a group left without answers takes its additionals with it.
void drop_known_answers(const Message &query, std::vector<RecordGroup> &groups) {
    for (auto &g : groups) std::erase_if(g.answers, [&](const ResourceRecord &r) { return already_known(query, r); });
    std::erase_if(groups, [](const RecordGroup &g) { return g.answers.empty(); });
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

    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(9001);

    const NetInterface *interface(std::uint32_t index) const {
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto &i) { return i.index == index; });
        return it == interfaces.end() ? nullptr : &*it;
    }

    void multicast(const std::vector<RecordGroup> &groups, const NetInterface &on, bool v6) {
        const UdpSocket *socket = nullptr;
        if (!v6 && group4 && on.has_ipv4()) socket = &*group4;
        for (auto &g : group6)
            if (v6 && g.interface == on.index) socket = &g.socket;
        if (socket == nullptr) return;
        for (const auto &packet : pack_response(0, {}, groups, kMaxPacket))
            send_datagram(*socket, packet, group_address(v6, on.index), &on);
    }

    // Every record of the instance, unsolicited, on every interface.
    void announce(const Registered &r, std::uint32_t ttl) {
        const Style style{ttl, true};
        for (const auto &on : interfaces) {
            RecordGroup g;
            g.answers = {ptr_record(r, style), srv_record(r, style), txt_record(r, style)};
            for (auto &a : address_records(r, on, style)) g.answers.push_back(std::move(a));
            if (auto nsec = missing_family(r, on, style)) g.additionals.push_back(std::move(*nsec));
            multicast({g}, on, false);
            multicast({g}, on, true);
        }
    }

    std::vector<RecordGroup> answers(const Message &query, const NetInterface &on, Style style) const {
        std::vector<RecordGroup> groups;
        for (const auto &q : query.questions) {
            for (const auto &r : instances) {
                if (asks(q, rr::kPtr) && same_name(q.name, r.type)) {
                    RecordGroup g{{ptr_record(r, style)}, {srv_record(r, style), txt_record(r, style)}};
                    for (auto &a : host_records(r, on, style)) g.additionals.push_back(std::move(a));
                    groups.push_back(std::move(g));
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
                    if (!g.answers.empty()) groups.push_back(std::move(g));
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
                if (!g.answers.empty()) groups.push_back(std::move(g));
                break;
            }
        }
        drop_known_answers(query, groups);
        return groups;
    }

    void answer(const UdpSocket &socket, const Datagram &d, const Message &query, const NetInterface &on) {
        const bool v6 = d.from.ss_family == AF_INET6;
        const bool legacy = port_of(d.from) != kMdnsPort;
        std::lock_guard lock(mutex);
        if (legacy) {
            const auto groups = answers(query, on, Style{std::min(options.ttl, kLegacyTtl), false});
            for (const auto &packet : pack_response(query.id, query.questions, groups, kMaxPacket))
                send_datagram(socket, packet, d.from, &on);
            return;
        }
        const auto groups = answers(query, on, Style{options.ttl, true});
        if (groups.empty()) return;
        const bool unicast = std::any_of(query.questions.begin(), query.questions.end(),
                                         [](const Question &q) { return q.unicast_response; });
        if (unicast)
            for (const auto &packet : pack_response(0, {}, groups, kMaxPacket)) send_datagram(socket, packet, d.from, &on);
        multicast(groups, on, v6);
    }

    void send_due_announcements(Clock::time_point now) {
        std::lock_guard lock(mutex);
        for (auto &p : pending) {
            if (p.when > now) continue;
            auto it = std::find_if(instances.begin(), instances.end(),
                                   [&](const Registered &r) { return name_key(r.instance) == p.key; });
            if (it != instances.end()) announce(*it, options.ttl);
            p.when = now + kAnnounceInterval;
            --p.left;
        }
        std::erase_if(pending, [&](const Pending &p) {
            return p.left <= 0 || std::none_of(instances.begin(), instances.end(), [&](const Registered &r) {
                       return name_key(r.instance) == p.key;
                   });
        });
    }

    std::optional<Clock::time_point> next_announcement() {
        std::lock_guard lock(mutex);
        std::optional<Clock::time_point> next;
        for (const auto &p : pending)
            if (!next || p.when < *next) next = p.when;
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
            int timeout = -1;
            if (auto next = next_announcement()) {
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
    Registered r{instance, child_name(instance.instance_name, *type), *type, *host};
    if (!r.instance.valid()) return std::unexpected("instance name too long");
    const std::string key = name_key(r.instance);
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto &other : impl_->instances)
            if (name_key(other.instance) == key) return std::unexpected("instance already registered");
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
                           [&](const Registered &r) { return name_key(r.instance) == key; });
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
