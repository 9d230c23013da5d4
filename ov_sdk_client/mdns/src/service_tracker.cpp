// Per-interface record keeping of one browse and the rules for reporting:
// goodbyes only withdraw, an instance is resolved only with a port and an
// address, and it is reported again only when it gains something.
#include "ov_mdns/service_tracker.hpp"

#include <algorithm>

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceTracker::Clock;

constexpr int kMaxFollowUps = 3;
constexpr auto kFollowUpInterval = 1s;
// A cache-flush record replaces older ones of its set after this grace,
// which lets the rest of the set arrive in further packets.
constexpr auto kFlushGrace = 1s;
constexpr std::uint32_t kMaxTtlSeconds = 24 * 3600;

bool alive(const auto &life, Clock::time_point now) { return now < life.expires; }

// A record heard again lives at least as long as before: answers to
// unicast-reply queries carry short TTLs and must not cut a longer one.
template <class L>
L refreshed(const std::optional<L> &old, L fresh) {
    if (old && old->expires > fresh.expires) fresh.expires = old->expires;
    return fresh;
}

bool contains(const std::vector<std::string> &keys, const std::string &key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool has_address(const std::vector<Address> &list, const Address &a) {
    return std::any_of(list.begin(), list.end(), [&](const Address &b) {
        return b.same_ip(a) && b.interface_index == a.interface_index;
    });
}

}  // namespace

ServiceTracker::ServiceTracker(DnsName service_type, TrackerLimits limits, Clock::duration settle)
    : service_type_(std::move(service_type)), limits_(limits), settle_(settle) {}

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

void ServiceTracker::on_response(const Message &m, std::uint32_t interface, Clock::time_point now,
                                 std::vector<BrowseEvent> &events) {
    touched_.clear();
    std::vector<std::string> touched_hosts;
    for (const auto &r : m.records)
        if (r.rclass == kClassIn && r.type == rr::kPtr) on_ptr(r, interface, now, events);
    for (const auto &r : m.records)
        if (r.rclass == kClassIn && (r.type == rr::kSrv || r.type == rr::kTxt)) on_srv_or_txt(r, interface, now);
    for (const auto &r : m.records) {
        if (r.rclass == kClassIn && (r.type == rr::kA || r.type == rr::kAaaa)) {
            on_address(r, interface, now);
            touched_hosts.push_back(name_key(r.name));
        }
    }
    for (auto &[key, instance] : instances_) {
        bool touched = contains(touched_, key);
        for (const auto &s : instance.seen)
            touched = touched || (s.srv && contains(touched_hosts, name_key(s.srv->target)));
        if (!touched || instance.settle_at) continue;
        const auto r = resolve(instance, now);
        if (r && worth_reporting(instance, *r)) instance.settle_at = now + settle_;
    }
    report_settled(now, false, events);
}

void ServiceTracker::on_ptr(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now,
                            std::vector<BrowseEvent> &events) {
    const auto *ptr = std::get_if<PtrData>(&r.data);
    if (ptr == nullptr || !same_name(r.name, service_type_) || !is_child_of(ptr->target, service_type_)) return;
    const std::string key = name_key(ptr->target);
    auto it = instances_.find(key);
    if (r.ttl == 0) {
        if (it == instances_.end()) return;
        if (auto *s = on_interface(it->second, interface, false)) s->ptr.reset();
        const auto &seen = it->second.seen;
        if (std::none_of(seen.begin(), seen.end(), [](const OnInterface &s) { return s.ptr.has_value(); }))
            remove_instance(key, events);
        return;
    }
    if (it == instances_.end()) {
        if (instances_.size() >= limits_.max_instances) return;
        Instance instance;
        instance.name = ptr->target;
        it = instances_.emplace(key, std::move(instance)).first;
        events.push_back(ServiceFound{to_text(ptr->target)});
    }
    auto &ptr_life = on_interface(it->second, interface, true)->ptr;
    ptr_life = refreshed(ptr_life, Lifetime{now, now + std::chrono::seconds(std::min(r.ttl, kMaxTtlSeconds))});
    touched_.push_back(key);
}

void ServiceTracker::on_srv_or_txt(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now) {
    const std::string key = name_key(r.name);
    auto it = instances_.find(key);
    if (it == instances_.end()) return;
    OnInterface *s = on_interface(it->second, interface, r.ttl != 0);
    if (s == nullptr) return;
    const Lifetime life{now, now + std::chrono::seconds(std::min(r.ttl, kMaxTtlSeconds))};
    if (const auto *srv = std::get_if<SrvData>(&r.data)) {
        if (r.ttl == 0) {
            if (s->srv && same_name(s->srv->target, srv->target)) s->srv.reset();
            return;
        }
        const bool same = s->srv && same_name(s->srv->target, srv->target) && s->srv->port == srv->port;
        s->srv = Srv{srv->target, srv->port,
                     same ? refreshed(std::optional<Lifetime>(s->srv->life), life) : life};
        hosts_.try_emplace(name_key(srv->target));
    } else if (const auto *txt = std::get_if<TxtData>(&r.data)) {
        if (r.ttl == 0) {
            s->txt.reset();
            return;
        }
        const bool same = s->txt && s->txt->first == txt->strings;
        s->txt.emplace(txt->strings, same ? refreshed(std::optional<Lifetime>(s->txt->second), life) : life);
    }
    touched_.push_back(key);
}

void ServiceTracker::on_address(const ResourceRecord &r, std::uint32_t interface, Clock::time_point now) {
    auto host = hosts_.find(name_key(r.name));
    if (host == hosts_.end()) return;
    Address a;
    if (const auto *v4 = std::get_if<AData>(&r.data)) {
        a = Address::v4(v4->address);
    } else if (const auto *v6 = std::get_if<AaaaData>(&r.data)) {
        a = Address::v6_address(v6->address);
    } else {
        return;
    }
    a.interface_index = interface;
    a.scope_id = a.v6 && a.link_local() ? interface : 0;
    auto &list = host->second.addresses;
    auto found = std::find_if(list.begin(), list.end(), [&](const HostAddress &h) { return h.address == a; });
    if (r.ttl == 0) {
        if (found != list.end()) {
            list.erase(found);
            --address_count_;
        }
        return;
    }
    const Lifetime life{now, now + std::chrono::seconds(std::min(r.ttl, kMaxTtlSeconds))};
    if (r.cache_flush) {
        for (auto &h : list) {
            if (h.address.v6 == a.v6 && h.address.interface_index == interface && h.life.learnt + kFlushGrace < now)
                h.life.expires = std::min(h.life.expires, now + kFlushGrace);
        }
    }
    if (found != list.end()) {
        found->life = refreshed(std::optional<Lifetime>(found->life), life);
        return;
    }
    if (address_count_ >= limits_.max_addresses || list.size() >= limits_.max_addresses_per_host) return;
    list.push_back(HostAddress{a, life});
    ++address_count_;
}

bool ServiceTracker::lacks_address(const OnInterface &s) const {
    const auto host = hosts_.find(name_key(s.srv->target));
    return host == hosts_.end() ||
           std::none_of(host->second.addresses.begin(), host->second.addresses.end(),
                        [&](const HostAddress &h) { return h.address.interface_index == s.interface; });
}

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
        const auto host = hosts_.find(name_key(s.srv->target));
        if (host == hosts_.end()) continue;
        for (const auto &h : host->second.addresses) {
            if (h.address.interface_index == s.interface && alive(h.life, now) && !has_address(out.addresses, h.address))
                out.addresses.push_back(h.address);
        }
    }
    if (out.port == 0 || out.addresses.empty()) return std::nullopt;
    return out;
}

bool ServiceTracker::worth_reporting(const Instance &instance, const Resolution &r) const {
    if (!instance.reported) return true;
    if (r.port != instance.reported->port) return true;
    return std::any_of(r.addresses.begin(), r.addresses.end(),
                       [&](const Address &a) { return !has_address(instance.reported->addresses, a); });
}

void ServiceTracker::report_settled(Clock::time_point now, bool all, std::vector<BrowseEvent> &events) {
    for (auto &[key, instance] : instances_) {
        if (!instance.settle_at || (!all && *instance.settle_at > now)) continue;
        instance.settle_at.reset();
        auto r = resolve(instance, now);
        if (!r || !worth_reporting(instance, *r)) continue;
        events.push_back(ServiceResolved{to_text(instance.name), to_text(r->host), r->port, r->addresses, r->txt});
        instance.reported = std::move(r);
    }
}

void ServiceTracker::remove_instance(const std::string &key, std::vector<BrowseEvent> &events) {
    auto it = instances_.find(key);
    if (it == instances_.end()) return;
    events.push_back(ServiceRemoved{to_text(it->second.name)});
    instances_.erase(it);
    drop_unused_hosts();
}

void ServiceTracker::drop_unused_hosts() {
    std::vector<std::string> used;
    for (const auto &[key, instance] : instances_)
        for (const auto &s : instance.seen)
            if (s.srv) used.push_back(name_key(s.srv->target));
    std::sort(used.begin(), used.end());
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        if (std::binary_search(used.begin(), used.end(), it->first)) {
            ++it;
        } else {
            address_count_ -= it->second.addresses.size();
            it = hosts_.erase(it);
        }
    }
}

void ServiceTracker::on_timer(Clock::time_point now, std::vector<BrowseEvent> &events) {
    std::vector<std::string> gone;
    for (auto &[key, instance] : instances_) {
        for (auto &s : instance.seen) {
            if (s.ptr && !alive(*s.ptr, now)) s.ptr.reset();
            if (s.srv && !alive(s.srv->life, now)) s.srv.reset();
            if (s.txt && !alive(s.txt->second, now)) s.txt.reset();
        }
        if (std::none_of(instance.seen.begin(), instance.seen.end(),
                         [](const OnInterface &s) { return s.ptr.has_value(); }))
            gone.push_back(key);
    }
    for (auto &[key, host] : hosts_) {
        const auto before = host.addresses.size();
        std::erase_if(host.addresses, [&](const HostAddress &h) { return !alive(h.life, now); });
        address_count_ -= before - host.addresses.size();
    }
    for (const auto &key : gone) remove_instance(key, events);
    drop_unused_hosts();
    report_settled(now, false, events);
}

void ServiceTracker::flush(Clock::time_point now, std::vector<BrowseEvent> &events) {
    report_settled(now, true, events);
}

std::vector<FollowUpQuestion> ServiceTracker::follow_ups(Clock::time_point now) {
    std::vector<FollowUpQuestion> out;
    auto due = [&](Retry &retry) {
        if (retry.sent >= kMaxFollowUps || now < retry.next) return false;
        ++retry.sent;
        retry.next = now + kFollowUpInterval;
        return true;
    };
    for (auto &[key, instance] : instances_) {
        for (auto &s : instance.seen) {
            if (!s.ptr) continue;
            if (!s.srv) {
                if (due(s.srv_retry)) out.push_back({instance.name, rr::kSrv, s.interface});
                continue;
            }
            if (lacks_address(s) && due(s.address_retry)) {
                out.push_back({s.srv->target, rr::kA, s.interface});
                out.push_back({s.srv->target, rr::kAaaa, s.interface});
            }
        }
    }
    return out;
}

std::optional<Clock::time_point> ServiceTracker::next_deadline() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (const auto &[key, instance] : instances_) {
        if (instance.settle_at) consider(*instance.settle_at);
        for (const auto &s : instance.seen) {
            if (s.ptr) consider(s.ptr->expires);
            if (s.srv) consider(s.srv->life.expires);
            if (s.txt) consider(s.txt->second.expires);
            if (s.ptr && !s.srv && s.srv_retry.sent < kMaxFollowUps) consider(s.srv_retry.next);
            if (s.ptr && s.srv && s.address_retry.sent < kMaxFollowUps && lacks_address(s))
                consider(s.address_retry.next);
        }
    }
    for (const auto &[key, host] : hosts_)
        for (const auto &h : host.addresses) consider(h.life.expires);
    return next;
}

}  // namespace ov_mdns
