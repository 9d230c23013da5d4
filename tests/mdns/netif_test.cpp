// Which interfaces discovery runs on: real links first, loopback and
// point-to-point only when nothing else qualifies or when asked; which
// sources are on an interface's link, and which address packets leave with.
#include <gtest/gtest.h>
#include <net/if.h>

#include "ov_mdns/netif.hpp"

namespace ov_mdns {
namespace {

constexpr unsigned kGood = IFF_UP | IFF_RUNNING | IFF_MULTICAST;

NetInterface iface(std::uint32_t index, unsigned flags) {
    NetInterface i;
    i.index = index;
    i.name = "if" + std::to_string(index);
    i.flags = flags;
    return i;
}

std::vector<std::uint32_t> indexes(const std::vector<NetInterface> &list) {
    std::vector<std::uint32_t> out;
    for (const auto &i : list) out.push_back(i.index);
    return out;
}

TEST(InterfaceChoice, PrefersRealLinksAndNeedsUpRunningMulticast) {
    const NetInterface lo = iface(1, kGood | IFF_LOOPBACK);
    const NetInterface eth = iface(2, kGood);
    const NetInterface ppp = iface(3, kGood | IFF_POINTOPOINT);
    const NetInterface down = iface(4, IFF_RUNNING | IFF_MULTICAST);
    const NetInterface no_carrier = iface(5, IFF_UP | IFF_MULTICAST);
    const NetInterface no_multicast = iface(6, IFF_UP | IFF_RUNNING);
    struct Case {
        const char *what;
        std::vector<NetInterface> all;
        bool include_loopback;
        std::uint32_t only;  // 0: no restriction
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"real link hides loopback and point-to-point", {lo, eth, ppp}, false, 0, {2}},
        {"loopback when nothing else", {lo, down, no_carrier, no_multicast}, false, 0, {1}},
        {"loopback and point-to-point together", {ppp, lo}, false, 0, {1, 3}},
        {"asked for loopback", {lo, eth, ppp}, true, 0, {1, 2, 3}},
        {"restricted to one", {lo, eth, ppp}, false, 3, {3}},
        {"restriction never admits an unusable one", {lo, down}, false, 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceChoice choice;
        choice.include_loopback = c.include_loopback;
        if (c.only != 0) choice.only.push_back(c.only);
        EXPECT_EQ(indexes(select_interfaces(c.all, choice)), c.expected);
    }
}

TEST(InterfaceChoice, FindsTheNamespaceLoopbackWithItsAddress) {
    const auto chosen = select_interfaces(list_interfaces(), {});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].name, "lo");
    ASSERT_TRUE(chosen[0].has_ipv4());
    EXPECT_EQ(chosen[0].ipv4[0], (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
}

// 127.0.0.1/24 and 127.0.8.1/32, ::1/128 and fe80::1/64.
NetInterface two_subnets() {
    NetInterface i = iface(1, kGood);
    i.ipv4 = {{127, 0, 0, 1}, {127, 0, 8, 1}};
    i.ipv4_prefix = {24, 32};
    i.ipv6 = {*Address::parse("::1").transform([](const Address &a) { return a.bytes; }),
              *Address::parse("fe80::1").transform([](const Address &a) { return a.bytes; })};
    i.ipv6_prefix = {128, 64};
    return i;
}

TEST(OnLink, SourcesInsideTheSubnetsOrLinkLocal) {
    const NetInterface netif = two_subnets();
    const struct {
        const char *source;
        bool on;
    } cases[] = {
        {"127.0.0.1", true},  {"127.0.0.200", true}, {"127.0.8.1", true}, {"127.0.8.2", false},
        {"127.0.9.1", false}, {"::1", true},         {"::2", false},      {"fe80::99", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(on_link(netif, *Address::parse(c.source)), c.on);
    }
}

TEST(SourceAddress, TheInterfaceAddressOnTheDestinationsSubnetElseTheFirst) {
    const NetInterface netif = two_subnets();
    const auto to = [&](const char *destination) {
        const Address d = *Address::parse(destination);
        return source_address(netif, d.v6, &d);
    };
    EXPECT_EQ(to("224.0.0.251"), Address::parse("127.0.0.1"));
    EXPECT_EQ(to("127.0.0.9"), Address::parse("127.0.0.1"));
    EXPECT_EQ(to("127.0.8.1"), Address::parse("127.0.8.1"));
    EXPECT_EQ(to("ff02::fb"), Address::parse("fe80::1"));  // link-local first
    EXPECT_FALSE(source_address(iface(2, kGood), false));
}

}  // namespace
}  // namespace ov_mdns
