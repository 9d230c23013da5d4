// Which interfaces discovery runs on: real links first, loopback and
// point-to-point only when nothing else qualifies or when asked.
#include <gtest/gtest.h>
#include <net/if.h>

#include "ov_mdns/netif.hpp"

namespace ov_mdns {
namespace {

// Flags every usable interface needs; the down, no_carrier and no_multicast interfaces below each
// drop one of the three to show that each is required.
constexpr unsigned kGood = IFF_UP | IFF_RUNNING | IFF_MULTICAST;

// Builds an interface named "if" plus its index, so index 3 gives "if3"; only the index and flags
// matter to the choice checked here.
NetInterface iface(std::uint32_t index, unsigned flags) {
    NetInterface i;
    i.index = index;
    i.name = "if" + std::to_string(index);
    i.flags = flags;
    return i;
}

// Reduces a selection to its indexes in the order returned, so each expected list checks both
// which interfaces were kept and their order.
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
    // Input {ppp, lo} expecting {1, 3} shows the result does not follow input order; a default
    // choice is {}, while InterfaceChoice{true, {}} is the "asked for loopback" case and a
    // non-empty list restricts to those indexes.
    struct Case {
        const char *what;
        std::vector<NetInterface> all;
        InterfaceChoice choice;
        std::vector<std::uint32_t> expected;
    };
    // Choices spelled with their type: bare nested braces make g++ 12 at -O3
    // warn falsely (-Wmaybe-uninitialized) about the array's clean-up.
    const Case cases[] = {
        {"real link hides loopback and point-to-point", {lo, eth, ppp}, {}, {2}},
        {"loopback when nothing else", {lo, down, no_carrier, no_multicast}, {}, {1}},
        {"loopback and point-to-point together", {ppp, lo}, {}, {1, 3}},
        {"asked for loopback", {lo, eth, ppp}, InterfaceChoice{true, {}}, {1, 2, 3}},
        {"restricted to one", {lo, eth, ppp}, InterfaceChoice{false, {3}}, {3}},
        {"restriction never admits an unusable one", {lo, down}, InterfaceChoice{false, {4}}, {}},
    };
    // SCOPED_TRACE tags a failure with the case's description, since all six cases share one
    // EXPECT_EQ.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(indexes(select_interfaces(c.all, c.choice)), c.expected);
    }
}

TEST(InterfaceChoice, FindsTheNamespaceLoopbackWithItsAddress) {
    const auto chosen = select_interfaces(list_interfaces(), {});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].name, "lo");
    ASSERT_TRUE(chosen[0].has_ipv4());
    EXPECT_EQ(chosen[0].ipv4[0], (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
}

}  // namespace
}  // namespace ov_mdns
