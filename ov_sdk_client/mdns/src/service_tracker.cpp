// Per-interface record keeping of one browse and the rules for reporting:
// goodbyes only withdraw, an instance is resolved only with a port and an
// address, and it is reported again only when it gains something.
#include "ov_mdns/service_tracker.hpp"

#include <algorithm>

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceTracker::Clock;

// Each kind of follow-up (SRV or address) is asked at most three times per interface, one
// kFollowUpInterval apart.
constexpr int kMaxFollowUps = 3;
constexpr auto kFollowUpInterval = 1s;
// A cache-flush record replaces older ones of its set after this grace,
// which lets the rest of the set arrive in further packets.
constexpr auto kFlushGrace = 1s;
// A goodbye is kept this long, so that a record withdrawn and announced
// again at once (a responder restarting) does not flicker.
constexpr auto kGoodbyeDelay = 1s;
// Expiry is swept at most this often, so that a flood of short-lived
// records cannot make every datagram cost a pass over the whole table.
constexpr auto kSweepGap = 250ms;
// TTLs above one day are clamped, so no record is kept for more than 24 hours after it was last
// heard.
constexpr std::uint32_t kMaxTtlSeconds = 24 * 3600;

// Strictly before expires: at the expiry instant itself the record already counts as gone.
bool alive(const auto &life, Clock::time_point now) { return now < life.expires; }

// A record heard again lives at least as long as before: answers to
// unicast-reply queries carry short TTLs and must not cut a longer one.
template <class L>
L refreshed(const std::optional<L> &old, L fresh) {
    // Example: the old lifetime ends at now+4500 s and a fresh answer carries TTL 10. The result
    // keeps the old end and the old since, and takes every other field, the learnt time included,
    // from the fresh value.
    if (old && old->expires > fresh.expires) {
        fresh.expires = old->expires;
        fresh.since = old->since;
    }
    return fresh;
}

// Both time fields start at now. Example: TTL 120 gives now+120 s, and TTL 100000 is capped to
// now+86400 s.
template <class L>
L lifetime(Clock::time_point now, std::uint32_t ttl) {
    return L{now, now + std::chrono::seconds(std::min(ttl, kMaxTtlSeconds)), now};
}

template <class L>
void withdraw(L &life, Clock::time_point now) {
    // A goodbye only shortens the lifetime: a record due in 0.3 s keeps its 0.3 s, and one due in
    // an hour goes in 1 s. The flag keeps it out of known answers until then.
    life.expires = std::min(life.expires, now + kGoodbyeDelay);
    life.withdrawn = true;
}

// Compares the IP and the interface only, so the same IP heard on two links counts twice.
bool has_address(const std::vector<Address> &list, const Address &a) {
    return std::any_of(list.begin(), list.end(), [&](const Address &b) {
        return b.same_ip(a) && b.interface_index == a.interface_index;
    });
}

// Keys senders by their raw 4 or 16 address bytes alone. Port and interface are left out, so every
// packet from one IP counts against one sender.
std::string sender_key(const Address &a) {
    return std::string(reinterpret_cast<const char *>(a.bytes.data()), a.v6 ? 16 : 4);
}

}  // namespace

ServiceTracker::ServiceTracker(DnsName service_type, TrackerLimits limits, Clock::duration settle)
    : service_type_(std::move(service_type)), limits_(limits), settle_(settle) {}

ServiceTracker::Instance *ServiceTracker::find(const std::string &key) {
    auto it = instances_.find(key);
    return it == instances_.end() ? nullptr : &it->second;
}

ServiceTracker::OnInterface *ServiceTracker::on_interface(Instance &instance, std::uint32_t interface,
                                                          bool create) {
    for (auto &s : instance.seen)
        if (s.interface == interface) return &s;
    if (!create) return nullptr;
    OnInterface entry;
    entry.interface = interface;
    instance.seen.push_back(std::move(entry));
    return &instance.seen.back();
}

// Keeps the earliest pending sweep time, but never sooner than kSweepGap after the last sweep.
// Example: last sweep at 10.00 s and a record expiring at 10.10 s give a sweep at 10.25 s.
void ServiceTracker::expires_at(Clock::time_point t) {
    const Clock::time_point at = last_sweep_ ? std::max(t, *last_sweep_ + kSweepGap) : t;
    if (!next_sweep_ || at < *next_sweep_) next_sweep_ = at;
}

// Record kinds are handled in passes, not in packet order. PTRs come first so that instances
// exist, then SRV and TXT so that hosts_ holds each target, and only then A and AAAA, which are
// kept only for hosts already named. Instances are re-evaluated once all records are in.
void ServiceTracker::on_response(const Message &m, std::uint32_t interface, const Address &sender,
                                 Clock::time_point now, std::vector<BrowseEvent> &events) {
    // touched_ may hold a key more than once; changed then runs once per entry.
    touched_.clear();
    ++response_;
    std::vector<std::string> gained;  // hosts with a new address
    const std::string from = sender_key(sender);
    for (const auto &r : m.records)
        if (r.rclass == kClassIn && r.type == rr::kPtr) on_ptr(r, interface, from, now, events);
    for (const auto &r : m.records)
        if (r.rclass == kClassIn && (r.type == rr::kSrv || r.type == rr::kTxt)) on_srv_or_txt(r, interface, now);
    for (const auto &r : m.records)
        if (r.rclass == kClassIn && (r.type == rr::kA || r.type == rr::kAaaa) && on_address(r, interface, now))
            gained.push_back(name_key(r.name));
    for (const auto &key : touched_)
        if (Instance *instance = find(key)) changed(*instance, interface, now);
    // An address gained for a host re-evaluates every instance whose SRV names that host, not only
    // those named in this response.
    for (const auto &key : gained) {
        auto host = hosts_.find(key);
        if (host == hosts_.end()) continue;
        for (auto &[instance, count] : host->second.users) changed(*instance, interface, now);
    }
    // Only settle timers already due are reported; new ones wait for on_timer.
    report_settled(now, false, events);
}

void ServiceTracker::on_ptr(const ResourceRecord &r, std::uint32_t interface, const std::string &sender,
                            Clock::time_point now, std::vector<BrowseEvent> &events) {
    const auto *ptr = std::get_if<PtrData>(&r.data);
    // Accepts only a PTR owned by the browsed type whose target is_child_of accepts; any other PTR
    // is ignored.
    if (ptr == nullptr || !same_name(r.name, service_type_) || !is_child_of(ptr->target, service_type_)) return;
    std::string key = name_key(ptr->target);
    Instance *instance = find(key);
    // A goodbye never admits or removes an instance. It only withdraws this interface's PTR, and
    // sweep removes the instance once no live PTR is left.
    if (r.ttl == 0) {
        if (instance == nullptr) return;
        if (auto *s = on_interface(*instance, interface, false); s != nullptr && s->ptr) {
            withdraw(*s->ptr, now);
            expires_at(s->ptr->expires);
        }
        return;
    }
    if (instance == nullptr) {
        instance = admit(ptr->target, key, sender, now, events);
        if (instance == nullptr) return;
    } else {
        // rank with an unchanged flag still re-splices the instance to the back of its standing
        // list, the last place eviction looks.
        rank(*instance, instance->resolvable);  // heard now: last in line to go
    }
    // Marks the instance as named in this response, so victim will not evict it while this
    // response is still being read.
    instance->heard_in = response_;
    auto &life = on_interface(*instance, interface, true)->ptr;
    life = refreshed(life, lifetime<Lifetime>(now, r.ttl));
    expires_at(life->expires);
    touched_.push_back(std::move(key));
}

// Records of one response arrive in sections, not instance by instance: an
// instance it named may yet resolve from its later records.
ServiceTracker::Instance *ServiceTracker::victim(const Ranking (&heard)[kStandings], Reach reach) const {
    // Searches from kUnresolved up to a bound set by reach: Others looks at kUnresolved only, Own
    // goes up to kResolved, and Largest goes up to kPending. Within each list the front was
    // appended longest ago.
    const int last = reach == Reach::Others ? kUnresolved : reach == Reach::Own ? kResolved : kPending;
    for (int s = kUnresolved; s <= last; ++s)
        if (!heard[s].empty()) return heard[s].front()->heard_in == response_ ? nullptr : heard[s].front();
    return nullptr;
}

// First the sender's own cap: it gives up one of its own instances. Then the table cap: an
// unresolved instance of anyone goes. Failing that, fairness decides, and a false return refuses
// the newcomer.
bool ServiceTracker::make_room(const std::string &sender, std::vector<BrowseEvent> &events) {
    auto own = senders_.find(sender);
    if (own != senders_.end() && own->second.count >= limits_.max_instances_per_sender) {
        Instance *v = victim(own->second.heard, Reach::Own);
        if (v == nullptr) return false;
        remove_instance(*v, events);
    }
    if (instances_.size() < limits_.max_instances) return true;
    Instance *v = victim(heard_, Reach::Others);
    // Looked up again because remove_instance erases a sender whose count drops to zero, which
    // invalidates the earlier iterator.
    own = senders_.find(sender);
    const std::size_t held = own == senders_.end() ? 0 : own->second.count;
    if (v == nullptr) {
        // An even share of the table for every sender, the newcomer's
        // included: below it, the sender holding the most gives way.
        const std::size_t senders = senders_.size() + (held == 0 ? 1 : 0);
        // Example: max_instances 100, four senders and a new one make five, so the share is 20. A
        // newcomer holding 0 may push out an instance of a sender holding 60.
        const std::size_t share = std::max<std::size_t>(1, limits_.max_instances / senders);
        Sender *largest = sender_sizes_.empty() ? nullptr : sender_sizes_.rbegin()->second;
        // The largest must hold at least two more than the newcomer, so that one eviction never
        // leaves it below the newcomer. Example: held 3 and largest 4 evicts nothing.
        if (held < share && largest != nullptr && largest->count > held + 1)
            v = victim(largest->heard, Reach::Largest);
    }
    if (v == nullptr) return false;
    remove_instance(*v, events);
    return true;
}

// sender_sizes_ is ordered by (count, sender), so its last entry is the largest holder. The entry
// is removed and reinserted around the change because the count is part of the key, and a zero
// count is not kept. Only the sign of change matters: the count moves by exactly one.
void ServiceTracker::count_sender(Sender &sender, int change) {
    sender_sizes_.erase({sender.count, &sender});
    sender.count = change < 0 ? sender.count - 1 : sender.count + 1;
    if (sender.count > 0) sender_sizes_.insert({sender.count, &sender});
}

ServiceTracker::Instance *ServiceTracker::admit(const DnsName &name, std::string key, const std::string &sender,
                                                Clock::time_point now, std::vector<BrowseEvent> &events) {
    if (limits_.max_instances == 0 || limits_.max_instances_per_sender == 0) return nullptr;
    if (!make_room(sender, events)) return nullptr;
    // operator[] creates the entry; key is moved into it, so only instance.key may be used after
    // this point.
    Instance &instance = instances_[key];
    instance.key = std::move(key);
    instance.name = name;
    instance.sender = sender;
    instance.heard = now;
    Sender &own = senders_[sender];
    count_sender(own, +1);
    // Stored iterators into both standing lists let restand and remove_instance splice or erase
    // without searching.
    instance.in_all = heard_[kUnresolved].insert(heard_[kUnresolved].end(), &instance);
    instance.in_sender = own.heard[kUnresolved].insert(own.heard[kUnresolved].end(), &instance);
    // Found is reported at admission, before any SRV or address, so a removal may follow without a
    // resolution ever being reported.
    events.push_back(ServiceFound{to_text(name)});
    return &instance;
}

// Confirmed outranks everything. Otherwise, not resolvable is kUnresolved, and resolvable is
// kResolved once reported or kPending before that.
ServiceTracker::Standing ServiceTracker::standing(const Instance &instance) {
    if (instance.confirmed) return kConfirmed;
    if (!instance.resolvable) return kUnresolved;
    return instance.reported ? kResolved : kPending;
}

// The caller must take from before changing the flags. The splice always appends, so even an
// unchanged standing moves the instance to the back.
void ServiceTracker::restand(Instance &instance, Standing from) {
    Sender &own = senders_.at(instance.sender);
    const Standing to = standing(instance);
    heard_[to].splice(heard_[to].end(), heard_[from], instance.in_all);
    own.heard[to].splice(own.heard[to].end(), own.heard[from], instance.in_sender);
}

void ServiceTracker::rank(Instance &instance, bool resolvable) {
    const Standing from = standing(instance);
    instance.resolvable = resolvable;
    restand(instance, from);
}

void ServiceTracker::confirm(std::string_view instance_name) {
    const auto name = parse_name_text(instance_name);
    Instance *instance = name ? find(name_key(*name)) : nullptr;
    if (instance == nullptr || instance->confirmed) return;
    const Standing from = standing(*instance);
    instance->confirmed = true;
    restand(*instance, from);
}

void ServiceTracker::set_srv(Instance &instance, OnInterface &s, std::optional<Srv> srv) {
    // The new target is counted before the old one is let go, so that a host
    // named again keeps its addresses.
    if (srv) ++hosts_[srv->host].users[&instance];
    if (s.srv) {
        auto host = hosts_.find(s.srv->host);
        if (host != hosts_.end()) {
            auto user = host->second.users.find(&instance);
            // Counts how many of the instance's interfaces name this host. Once no instance uses
            // the host, it is erased and its addresses leave address_count_.
            if (user != host->second.users.end() && --user->second == 0) host->second.users.erase(user);
            if (host->second.users.empty()) {
                address_count_ -= host->second.addresses.size();
                hosts_.erase(host);
            }
        }
    }
    s.srv = std::move(srv);
}

void ServiceTracker::remove_instance(Instance &instance, std::vector<BrowseEvent> &events) {
    // Hosts are released first; the standing does not depend on them, so at is still right
    // afterwards.
    events.push_back(ServiceRemoved{to_text(instance.name)});
    for (auto &s : instance.seen) set_srv(instance, s, std::nullopt);
    const Standing at = standing(instance);
    heard_[at].erase(instance.in_all);
    auto own = senders_.find(instance.sender);
    own->second.heard[at].erase(instance.in_sender);
    count_sender(own->second, -1);
    if (own->second.count == 0) senders_.erase(own);
    // Copied because instance.key lives in the element being erased; instance dangles after the
    // erase.
    const std::string key = instance.key;
    instances_.erase(key);
}

// SRV and TXT of instances not admitted through a PTR are dropped, which is why PTRs are handled
// first. A goodbye does not create a per-interface entry.
void ServiceTracker::on_srv_or_txt(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now) {
    std::string key = name_key(r.name);
    Instance *instance = find(key);
    if (instance == nullptr) return;
    OnInterface *s = on_interface(*instance, interface, r.ttl != 0);
    if (s == nullptr) return;
    const Lifetime life = lifetime<Lifetime>(now, r.ttl);
    if (const auto *srv = std::get_if<SrvData>(&r.data)) {
        if (r.ttl == 0) {
            // An SRV goodbye withdraws only when its target matches; the port is not compared.
            if (s->srv && same_name(s->srv->target, srv->target)) {
                withdraw(s->srv->life, now);
                expires_at(s->srv->life.expires);
            }
            return;
        }
        // The same target and port only refresh the lifetime. Anything else replaces the SRV
        // through set_srv, which moves the host usage to the new target.
        if (s->srv && same_name(s->srv->target, srv->target) && s->srv->port == srv->port) {
            s->srv->life = refreshed(std::optional<Lifetime>(s->srv->life), life);
        } else {
            set_srv(*instance, *s, Srv{srv->target, name_key(srv->target), srv->port, life});
        }
        expires_at(s->srv->life.expires);
    } else if (const auto *txt = std::get_if<TxtData>(&r.data)) {
        if (r.ttl == 0) {
            if (s->txt) {
                withdraw(s->txt->second, now);
                expires_at(s->txt->second.expires);
            }
            return;
        }
        // Identical strings refresh the lifetime; different strings replace the TXT with the fresh
        // lifetime even when it is shorter.
        const bool same = s->txt && s->txt->first == txt->strings;
        s->txt.emplace(txt->strings, same ? refreshed(std::optional<Lifetime>(s->txt->second), life) : life);
        expires_at(s->txt->second.expires);
    }
    // Goodbyes return before this line, so withdrawals are not re-evaluated until a sweep.
    touched_.push_back(std::move(key));
}

bool ServiceTracker::on_address(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now) {
    // Addresses count only for hosts that some live SRV names; any other A or AAAA is dropped.
    auto host = hosts_.find(name_key(r.name));
    if (host == hosts_.end()) return false;
    Address a;
    if (const auto *v4 = std::get_if<AData>(&r.data)) {
        a = Address::v4(v4->address);
    } else if (const auto *v6 = std::get_if<AaaaData>(&r.data)) {
        a = Address::v6_address(v6->address);
    } else {
        return false;
    }
    a.interface_index = interface;
    // Only a link-local IPv6 address needs the arrival interface as its scope.
    a.scope_id = a.v6 && a.link_local() ? interface : 0;
    auto &list = host->second.addresses;
    auto found = std::find_if(list.begin(), list.end(), [&](const HostAddress &h) { return h.address == a; });
    if (r.ttl == 0) {
        if (found != list.end()) {
            withdraw(found->life, now);
            expires_at(found->life.expires);
        }
        // A goodbye never counts as a gained address.
        return false;
    }
    const Lifetime life = lifetime<Lifetime>(now, r.ttl);
    // Cuts older addresses of the same family on this interface to expire within kFlushGrace.
    // Example: X learnt at 0 s and a flush record Y at 5 s leave X until 6 s unless it is heard
    // again. Records from this same packet have learnt equal to now and are spared.
    if (r.cache_flush) {
        for (auto &h : list) {
            if (h.address.v6 == a.v6 && h.address.interface_index == interface && h.life.learnt + kFlushGrace < now) {
                h.life.expires = std::min(h.life.expires, now + kFlushGrace);
                expires_at(h.life.expires);
            }
        }
    }
    if (found != list.end()) {
        // An address cut just above is restored here: its cut expiry loses to the fresh one.
        found->life = refreshed(std::optional<Lifetime>(found->life), life);
        expires_at(found->life.expires);
        return false;
    }
    // A rejected address returns false, so it triggers no re-evaluation.
    if (address_count_ >= limits_.max_addresses || list.size() >= limits_.max_addresses_per_host) return false;
    list.push_back(HostAddress{a, life});
    ++address_count_;
    expires_at(life.expires);
    return true;
}

// Resolves again, bumps the instance in eviction order and queues any follow-up for this
// interface. A settle timer starts only if none is pending and the resolution adds something, and
// the report then waits settle_ so that more records can arrive.
void ServiceTracker::changed(Instance &instance, std::uint32_t interface, Clock::time_point now) {
    const auto r = resolve(instance, now);
    instance.heard = now;
    rank(instance, r.has_value());
    if (auto *s = on_interface(instance, interface, false)) schedule(instance, *s, now);
    if (instance.settle_at || !r || !worth_reporting(instance, *r)) return;
    instance.settle_at = now + settle_;
    // Timers name the instance by key, so a timer of a removed instance is found dead by find.
    // timer_order_ breaks ties between equal times.
    settles_.push(Timer{*instance.settle_at, timer_order_++, instance.key, 0, Ask::Report});
}

void ServiceTracker::schedule(Instance &instance, OnInterface &s, Clock::time_point now) {
    // Nothing is asked without a PTR here, or when the SRV already has an address on this
    // interface. Without an SRV the SRV is asked for, otherwise the addresses.
    if (!s.ptr || (s.srv && !lacks_address(s))) return;
    Retry &retry = s.srv ? s.address_retry : s.srv_retry;
    // At most one queued timer per kind, and none after three sends.
    if (retry.queued || retry.sent >= kMaxFollowUps) return;
    retry.queued = true;
    asks_.push(Timer{std::max(now, retry.next), timer_order_++, instance.key, s.interface,
                     s.srv ? Ask::Address : Ask::Srv});
}

// Requires s.srv. Only addresses heard on s.interface count.
bool ServiceTracker::lacks_address(const OnInterface &s) const {
    const auto host = hosts_.find(s.srv->host);
    return host == hosts_.end() ||
           std::none_of(host->second.addresses.begin(), host->second.addresses.end(),
                        [&](const HostAddress &h) { return h.address.interface_index == s.interface; });
}

// TXT, port and host come from the live record learnt most recently on any interface. The
// addresses are the union, over each live SRV, of its host's live addresses on the interface where
// that SRV was heard.
std::optional<ServiceTracker::Resolution> ServiceTracker::resolve(const Instance &instance,
                                                                  Clock::time_point now) const {
    Resolution out;
    std::optional<Clock::time_point> srv_learnt, txt_learnt;
    for (const auto &s : instance.seen) {
        if (s.txt && alive(s.txt->second, now) && (!txt_learnt || s.txt->second.learnt > *txt_learnt)) {
            txt_learnt = s.txt->second.learnt;
            out.txt = s.txt->first;
        }
        if (!s.srv || !alive(s.srv->life, now)) continue;
        if (!srv_learnt || s.srv->life.learnt > *srv_learnt) {
            srv_learnt = s.srv->life.learnt;
            out.port = s.srv->port;
            out.host = s.srv->target;
        }
        const auto host = hosts_.find(s.srv->host);
        if (host == hosts_.end()) continue;
        for (const auto &h : host->second.addresses) {
            if (h.address.interface_index == s.interface && alive(h.life, now) && !has_address(out.addresses, h.address))
                out.addresses.push_back(h.address);
        }
    }
    // Port 0 or no address means unresolved.
    if (out.port == 0 || out.addresses.empty()) return std::nullopt;
    return out;
}

// Reports the first resolution, a new port, or any address not reported before. Lost addresses, a
// new host name or new TXT alone are not reported again.
bool ServiceTracker::worth_reporting(const Instance &instance, const Resolution &r) const {
    if (!instance.reported) return true;
    if (r.port != instance.reported->port) return true;
    return std::any_of(r.addresses.begin(), r.addresses.end(),
                       [&](const Address &a) { return !has_address(instance.reported->addresses, a); });
}

void ServiceTracker::report_settled(Clock::time_point now, bool all, std::vector<BrowseEvent> &events) {
    while (!settles_.empty() && (all || settles_.top().when <= now)) {
        const Timer due = settles_.top();
        settles_.pop();
        Instance *instance = find(due.key);
        // Stale timers are skipped: the instance was removed, or its settle_at no longer matches
        // this timer.
        if (instance == nullptr || instance->settle_at != due.when) continue;
        instance->settle_at.reset();
        auto r = resolve(*instance, now);
        if (!r) rank(*instance, false);  // lost what it resolved with while settling
        if (!r || !worth_reporting(*instance, *r)) continue;
        events.push_back(
            ServiceResolved{to_text(instance->name), to_text(r->host), r->port, r->addresses, r->txt});
        const Standing from = standing(*instance);
        // The stored resolution becomes the baseline for worth_reporting, and the standing moves
        // from kPending to kResolved.
        instance->reported = std::move(r);
        restand(*instance, from);
    }
}

// Resets next_sweep_ and rebuilds it through expires_at from every surviving record. Addresses are
// swept first, so the resolve calls below see only live ones.
void ServiceTracker::sweep(Clock::time_point now, std::vector<BrowseEvent> &events) {
    last_sweep_ = now;
    next_sweep_.reset();
    for (auto &[key, host] : hosts_) {
        const auto before = host.addresses.size();
        std::erase_if(host.addresses, [&](const HostAddress &h) { return !alive(h.life, now); });
        // Keeps address_count_ equal to the number of stored addresses.
        address_count_ -= before - host.addresses.size();
        for (const auto &h : host.addresses) expires_at(h.life.expires);
    }
    std::vector<Instance *> gone;
    for (auto &[key, instance] : instances_) {
        bool listed = false;
        for (auto &s : instance.seen) {
            if (s.ptr && !alive(*s.ptr, now)) s.ptr.reset();
            if (s.srv && !alive(s.srv->life, now)) set_srv(instance, s, std::nullopt);
            if (s.txt && !alive(s.txt->second, now)) s.txt.reset();
            if (s.ptr) expires_at(s.ptr->expires);
            if (s.srv) expires_at(s.srv->life.expires);
            if (s.txt) expires_at(s.txt->second.expires);
            listed = listed || s.ptr.has_value();
        }
        if (!listed) {
            // Collected first, since remove_instance erases from instances_ during this loop.
            gone.push_back(&instance);
        } else if (const bool resolvable = resolve(instance, now).has_value(); resolvable != instance.resolvable) {
            rank(instance, resolvable);
        }
    }
    for (Instance *instance : gone) remove_instance(*instance, events);
}

void ServiceTracker::on_timer(Clock::time_point now, std::vector<BrowseEvent> &events) {
    if (next_sweep_ && now >= *next_sweep_) sweep(now, events);
    report_settled(now, false, events);
}

// Reports every pending settle at once, whatever its due time, resolved as of now.
void ServiceTracker::flush(Clock::time_point now, std::vector<BrowseEvent> &events) {
    report_settled(now, true, events);
}

// Token bucket: it starts full, refills at rate per elapsed second and is capped at one second's
// worth. Example: rate 10 and budget 2.5, then 0.3 s later the budget is min(10, 5.5) = 5.5. Time
// going backwards adds nothing.
void ServiceTracker::refill_budget(Clock::time_point now) {
    const auto rate = static_cast<double>(limits_.max_follow_ups_per_second);
    if (!budget_at_) {
        follow_up_budget_ = rate;
    } else if (now > *budget_at_) {
        follow_up_budget_ =
            std::min(rate, follow_up_budget_ + rate * std::chrono::duration<double>(now - *budget_at_).count());
    }
    budget_at_ = now;
}

// Requires asks_ to be non-empty. Below one token it waits until one accrues. Example: rate 4 and
// budget 0.5 give a wait of 0.125 s after budget_at_.
Clock::time_point ServiceTracker::next_ask() const {
    const Clock::time_point due = asks_.top().when;
    if (follow_up_budget_ >= 1 || !budget_at_ || limits_.max_follow_ups_per_second == 0) return due;
    const auto wait = std::chrono::duration<double>((1 - follow_up_budget_) /
                                                    static_cast<double>(limits_.max_follow_ups_per_second));
    return std::max(due, *budget_at_ + std::chrono::ceil<Clock::duration>(wait));
}

// Questions of forgotten instances stay queued until their time comes; while
// the budget holds back the live ones before them, a flood would pile them up.
void ServiceTracker::drop_forgotten_asks() {
    // Rebuilds only past four times the larger of the instance count and 256, so never below 1024
    // queued asks, and keeps only timers whose instance still exists.
    if (asks_.size() <= 4 * std::max<std::size_t>(instances_.size(), 256)) return;
    TimerQueue kept;
    for (; !asks_.empty(); asks_.pop())
        if (find(asks_.top().key) != nullptr) kept.push(asks_.top());
    asks_ = std::move(kept);
}

std::vector<FollowUpQuestion> ServiceTracker::follow_ups(Clock::time_point now) {
    std::vector<FollowUpQuestion> out;
    refill_budget(now);
    drop_forgotten_asks();
    // Each ask costs one token, even when an address ask yields both A and AAAA questions. Dead
    // timers are popped without cost.
    while (!asks_.empty() && asks_.top().when <= now && follow_up_budget_ >= 1) {
        const Timer due = asks_.top();
        asks_.pop();
        Instance *instance = find(due.key);
        OnInterface *s = instance == nullptr ? nullptr : on_interface(*instance, due.interface, false);
        if (s == nullptr) continue;
        const bool address = due.ask == Ask::Address;
        Retry &retry = address ? s->address_retry : s->srv_retry;
        retry.queued = false;
        // Checked again when due, since the missing record may have arrived after the timer was
        // queued.
        const bool lacking = s->ptr && (address ? s->srv && lacks_address(*s) : !s->srv);
        // retry.queued is already cleared, so schedule can queue this kind again later.
        if (!lacking || retry.sent >= kMaxFollowUps) continue;
        follow_up_budget_ -= 1;
        ++retry.sent;
        retry.next = now + kFollowUpInterval;
        if (address) {
            out.push_back({s->srv->target, rr::kA, s->interface});
            out.push_back({s->srv->target, rr::kAaaa, s->interface});
        } else {
            out.push_back({instance->name, rr::kSrv, s->interface});
        }
        if (retry.sent < kMaxFollowUps) {
            retry.queued = true;
            asks_.push(Timer{retry.next, timer_order_++, due.key, due.interface, due.ask});
        }
    }
    return out;
}

// Lists PTRs on this interface that are not withdrawn and still have more than half their span
// left; since survives refreshes, the span is counted from it. Example: a span of 4500 s with 2000
// s left is skipped, and with 3000 s left it is sent with TTL 3000.
std::vector<ResourceRecord> ServiceTracker::known_answers(std::uint32_t interface, Clock::time_point now) const {
    std::vector<ResourceRecord> out;
    for (const auto &[key, instance] : instances_) {
        for (const auto &s : instance.seen) {
            if (s.interface != interface || !s.ptr || s.ptr->withdrawn) continue;
            const auto left = s.ptr->expires - now;
            if (left * 2 <= s.ptr->expires - s.ptr->since) continue;
            ResourceRecord r;
            r.name = service_type_;
            r.type = rr::kPtr;
            r.ttl = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count());
            r.data = PtrData{instance.name};
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::optional<Clock::time_point> ServiceTracker::next_deadline() const {
    std::optional<Clock::time_point> next = next_sweep_;
    if (!settles_.empty() && (!next || settles_.top().when < *next)) next = settles_.top().when;
    // Asks are ignored at rate 0, because the budget then never reaches one token.
    if (!asks_.empty() && limits_.max_follow_ups_per_second > 0 && (!next || next_ask() < *next)) next = next_ask();
    return next;
}

}  // namespace ov_mdns
