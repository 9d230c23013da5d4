// Maps the simulator's per-device announcement data onto mDNS responder
// instances, one responder per interface group the fleet listens on.
#include "ov_device_sim/announcer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <net/if.h>

#include "ov_mdns/responder.hpp"

namespace ov_device_sim {

namespace {

// Which interfaces an address is reachable on: the interface that holds it
// (an empty `only` list for a wildcard address: every interface), or the
// loopback interface for any address of its subnet (all of 127/8), which
// loopback serves without holding it. Such an address is a host of its own:
// `own_host` says to announce from it.
struct Reach {
    ov_mdns::InterfaceChoice choice;
    bool own_host = false;
};

std::optional<Reach> interfaces_for(const ov_mdns::Address &bound, const std::vector<ov_mdns::NetInterface> &all) {
    const bool wildcard =
        std::all_of(bound.bytes.begin(), bound.bytes.begin() + (bound.v6 ? 16 : 4),
                    [](std::uint8_t b) { return b == 0; });
    if (wildcard) return Reach{};
    for (const auto &netif : all) {
        const bool holds =
            bound.v6 ? std::ranges::find(netif.ipv6, bound.bytes) != netif.ipv6.end()
                     : std::ranges::any_of(netif.ipv4, [&](const auto &a) {
                           return std::equal(a.begin(), a.end(), bound.bytes.begin());
                       });
        if (holds) return Reach{{.include_loopback = true, .only = {netif.index}}, false};
    }
    for (const auto &netif : all)
        if ((netif.flags & IFF_LOOPBACK) != 0 && ov_mdns::on_link(netif, bound))
            return Reach{{.include_loopback = true, .only = {netif.index}}, true};
    return std::nullopt;
}

// A wildcard listener is announced with the addresses of each interface an
// answer leaves on, which the responder fills in when the list is empty: of
// the families the listener takes, so that no announced address refuses.
std::expected<ov_mdns::ServiceInstance, std::string> instance_of(const Announcement &device,
                                                                 const ov_mdns::Address &bound,
                                                                 bool wildcard, bool own_host) {
    ov_mdns::ServiceInstance instance;
    instance.ipv4 = !bound.v6 || device.dual_stack;
    instance.ipv6 = bound.v6;
    instance.instance_name = device.instance_name;
    instance.host_name = fmt::format("nembra-sim-{:07}.local.", device.serial_number);
    instance.port = device.port;
    for (const auto &text : device.options.extra_addresses_first) {
        auto extra = ov_mdns::Address::parse(text);
        if (!extra) return std::unexpected(fmt::format("bad announce address {}", text));
        instance.addresses.push_back(*extra);
    }
    if (!wildcard || !instance.addresses.empty()) instance.addresses.push_back(bound);
    if (own_host) instance.source = bound;
    return instance;
}

}  // namespace

struct Announcer::Impl {
    std::vector<ov_mdns::Responder> responders;
    // Per device index: the responder and instance of each of its names, so
    // that one device can leave and come back.
    std::map<std::size_t, std::vector<std::pair<std::size_t, ov_mdns::ServiceInstance>>> announced;
};

Announcer::Announcer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Announcer::Announcer(Announcer &&) noexcept = default;
Announcer &Announcer::operator=(Announcer &&) noexcept = default;
Announcer::~Announcer() {
    if (!impl_) return;
    for (auto &responder : impl_->responders) responder.stop();
}

std::expected<Announcer, std::string> Announcer::start(const Simulator &simulator) {
    auto impl = std::make_unique<Impl>();
    // One responder per distinct interface choice; a fleet on one address
    // needs exactly one.
    std::vector<std::pair<std::vector<std::uint32_t>, std::size_t>> by_choice;
    const auto interfaces = ov_mdns::list_interfaces();
    for (std::size_t i = 0; i < simulator.size(); ++i) {
        const Announcement device = simulator.announcement(i);
        if (!device.options.enabled) continue;
        auto bound = ov_mdns::Address::parse(device.address);
        if (!bound) return std::unexpected(fmt::format("bad listening address {}", device.address));
        auto reach = interfaces_for(*bound, interfaces);
        if (!reach)
            return std::unexpected(fmt::format("no interface holds {}", device.address));
        const ov_mdns::InterfaceChoice *choice = &reach->choice;

        auto known = std::ranges::find(by_choice, choice->only,
                                       &std::pair<std::vector<std::uint32_t>, std::size_t>::first);
        if (known == by_choice.end()) {
            ov_mdns::ResponderOptions options;
            options.interfaces = *choice;
            options.ipv6 = bound->v6 || choice->only.empty();
            auto responder = ov_mdns::Responder::create(options);
            if (!responder) return std::unexpected(responder.error());
            impl->responders.push_back(std::move(*responder));
            by_choice.emplace_back(choice->only, impl->responders.size() - 1);
            known = by_choice.end() - 1;
        }
        auto &responder = impl->responders[known->second];

        auto instance = instance_of(device, *bound, choice->only.empty(), reach->own_host);
        if (!instance) return std::unexpected(instance.error());
        auto &names = impl->announced[i];
        if (device.options.twice) {
            auto second = *instance;
            second.instance_name += " (2)";
            names.emplace_back(known->second, second);
            if (auto added = responder.add(std::move(second)); !added)
                return std::unexpected(added.error());
        }
        names.emplace_back(known->second, *instance);
        if (auto added = responder.add(std::move(*instance)); !added)
            return std::unexpected(added.error());
    }
    return Announcer(std::move(impl));
}

bool Announcer::withdraw(std::size_t device) {
    auto found = impl_->announced.find(device);
    if (found == impl_->announced.end()) return false;
    bool any = false;
    for (const auto &[responder, instance] : found->second)
        any = impl_->responders[responder].remove(instance.instance_name) || any;
    return any;
}

std::expected<void, std::string> Announcer::announce_again(std::size_t device) {
    auto found = impl_->announced.find(device);
    if (found == impl_->announced.end()) return std::unexpected("the device is not announced");
    for (const auto &[responder, instance] : found->second)
        if (auto added = impl_->responders[responder].add(instance); !added) return added;
    return {};
}

}  // namespace ov_device_sim
