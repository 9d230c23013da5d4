// Our browser against our responder on the namespace's loopback: resolution,
// goodbyes, many instances, the caps, unicast-reply-only browsing, and
// sharing port 5353 with another mDNS stack.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "browse_collector.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::at_least;
using ov_mdns_test::collect;
using ov_mdns_test::Events;
using ov_mdns_test::of_kind;

constexpr auto kLimit = 5000ms;
// Browses are started with the device service type held in kType.
const std::string kType(kDeviceServiceType);

// The host name is derived from the port, so port 4100 gives "sim-4100.local."; leaving addresses
// empty makes the responder announce its own.
ServiceInstance device(const std::string &name, std::uint16_t port, std::vector<Address> addresses = {}) {
    ServiceInstance s;
    s.instance_name = name;
    s.host_name = "sim-" + std::to_string(port) + ".local.";
    s.port = port;
    s.addresses = std::move(addresses);
    s.txt = {"model=sim"};
    return s;
}

// Dereferences the parse result directly, so it is used only with literal addresses in these
// tests.
Address ip(const char *text) { return *Address::parse(text); }

struct Session {
    Browser browser;
    EventStream stream;
};

Session start_browse(BrowserOptions options = {}) {
    auto browser = Browser::create(options);
    EXPECT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kType);
    EXPECT_TRUE(stream) << stream.error();
    return {std::move(*browser), std::move(*stream)};
}

// Each test gets a fresh responder, built in SetUp through the factory and held in an optional
// until then.
class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        auto r = Responder::create();
        ASSERT_TRUE(r) << r.error();
        responder.emplace(std::move(*r));
    }
    std::optional<Responder> responder;
};

TEST_F(EndToEnd, ResolvesAnInstanceAndEndsTheStreamInOrder) {
    ASSERT_TRUE(responder->add(device("Device A", 4100)));
    auto s = start_browse();
    const Events events = collect(s.browser, s.stream, at_least<ServiceResolved>(1), kLimit);

    // Four is the minimum: start, found, resolved and stop, in that order at the two ends.
    ASSERT_GE(events.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<SearchStarted>(events.front()));
    EXPECT_TRUE(std::holds_alternative<SearchStopped>(events.back()));
    ASSERT_EQ(of_kind<ServiceFound>(events).size(), 1u);
    const auto resolved = of_kind<ServiceResolved>(events);
    ASSERT_EQ(resolved.size(), 1u);
    // The resolved name is the registered name followed by the service type and domain.
    EXPECT_EQ(resolved[0].instance_name, "Device A._zu-command-api._tcp.local.");
    EXPECT_EQ(resolved[0].host_name, "sim-4100.local.");
    EXPECT_EQ(resolved[0].port, 4100);
    EXPECT_EQ(resolved[0].txt, std::vector<std::string>{"model=sim"});
    // No address given: the responder announces its interface's, here lo's.
    Address v4 = ip("127.0.0.1"), v6 = ip("::1");
    // Both expected addresses carry lo's interface index, since the announced addresses come from
    // that interface.
    v4.interface_index = v6.interface_index = if_nametoindex("lo");
    EXPECT_EQ(resolved[0].addresses, (std::vector<Address>{v4, v6}));
}

TEST_F(EndToEnd, KeepsAddressOrderAndSeesOneDeviceUnderTwoNames) {
    const std::vector<Address> order{ip("127.0.0.3"), ip("127.0.0.1")};
    ASSERT_TRUE(responder->add(device("Twin 1", 4200, order)));
    ServiceInstance twin = device("Twin 2", 4200, order);
    ASSERT_TRUE(responder->add(twin));
    EXPECT_FALSE(responder->add(twin));  // a name is registered once

    auto s = start_browse();
    // Two registrations share port 4200 and one address list, and both must still be resolved as
    // separate instances.
    const auto resolved = of_kind<ServiceResolved>(collect(s.browser, s.stream, at_least<ServiceResolved>(2), kLimit));
    ASSERT_EQ(resolved.size(), 2u);
    for (const auto &r : resolved) {
        EXPECT_EQ(r.port, 4200);
        ASSERT_EQ(r.addresses.size(), 2u);
        EXPECT_TRUE(r.addresses[0].same_ip(order[0]));
        EXPECT_TRUE(r.addresses[1].same_ip(order[1]));
    }
}

TEST_F(EndToEnd, GoodbyeRemovesTheInstance) {
    ASSERT_TRUE(responder->add(device("Leaving", 4300)));
    ASSERT_TRUE(responder->add(device("Staying", 4301)));
    auto s = start_browse();
    Events events = collect(
        s.browser, s.stream,
        [&](const Events &e) {
            // The removal is triggered from inside the predicate, on the reading thread, once both
            // instances are resolved; collection stops when the first ServiceRemoved arrives.
            if (of_kind<ServiceResolved>(e).size() == 2 && of_kind<ServiceRemoved>(e).empty()) {
                EXPECT_TRUE(responder->remove("Leaving"));
            }
            return !of_kind<ServiceRemoved>(e).empty();
        },
        kLimit);
    const auto removed = of_kind<ServiceRemoved>(events);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].instance_name, "Leaving._zu-command-api._tcp.local.");
    // A second remove of the same name fails, because the name is no longer registered.
    EXPECT_FALSE(responder->remove("Leaving"));
}

TEST_F(EndToEnd, ResolvesTwoHundredInstancesOfOneResponder) {
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(responder->add(device("Sim " + std::to_string(i), static_cast<std::uint16_t>(5000 + i))));
    auto s = start_browse();
    const auto resolved = of_kind<ServiceResolved>(collect(s.browser, s.stream, at_least<ServiceResolved>(200), kLimit));
    std::set<std::uint16_t> ports;
    for (const auto &r : resolved) ports.insert(r.port);
    // Ports 5000 to 5199 are distinct, so 200 distinct ports shows that no instance was merged
    // with another or lost.
    EXPECT_EQ(ports.size(), 200u);
    EXPECT_EQ(resolved.size(), 200u);
}

TEST_F(EndToEnd, CapsBoundWhatOneScanTakesIn) {
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(responder->add(device("Sim " + std::to_string(i), static_cast<std::uint16_t>(6000 + i))));
    BrowserOptions options;
    options.limits.max_instances = 16;
    auto s = start_browse(options);
    // Wait long enough for all 40 to have been offered.
    const Events events = collect(s.browser, s.stream, [](const Events &) { return false; }, 1500ms);
    EXPECT_EQ(of_kind<ServiceFound>(events).size(), 16u);
    EXPECT_EQ(of_kind<ServiceResolved>(events).size(), 16u);
}

TEST_F(EndToEnd, UnicastReplyQueriesAloneResolve) {
    ASSERT_TRUE(responder->add(device("Legacy", 4400)));
    BrowserOptions options;
    // Without the multicast port the browser has to resolve from unicast replies alone.
    options.multicast_port = false;
    auto s = start_browse(options);
    EXPECT_FALSE(s.browser.has_multicast_port());
    const auto resolved = of_kind<ServiceResolved>(collect(s.browser, s.stream, at_least<ServiceResolved>(1), kLimit));
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].port, 4400);
}

TEST_F(EndToEnd, StopEndsAnIdleBrowseAndIsRepeatable) {
    auto s = start_browse();
    s.browser.stop();
    s.browser.stop();
    Events events;
    while (auto e = s.stream.next()) events.push_back(*e);
    // An idle browse stopped twice yields only its start and one stop event, and a further browse
    // on the stopped browser fails.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SearchStarted>(events[0]));
    EXPECT_TRUE(std::holds_alternative<SearchStopped>(events[1]));
    EXPECT_FALSE(s.browser.browse(kType));
}

// Another mDNS stack bound to the wildcard address on 5353 (as avahi is)
// must still get every unicast datagram sent to that port.
TEST_F(EndToEnd, LeavesUnicastToPort5353ToOtherStacks) {
    const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const int one = 1;
    // Both reuse options let this socket share 5353 with the browser's socket, as the other
    // stack's would.
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(5353);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    timeval tv{1, 0};
    // A one-second receive timeout makes the receive loop end even if datagrams never arrive.
    setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    auto s = start_browse();
    ASSERT_TRUE(s.browser.has_multicast_port());
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = any;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    constexpr int kDatagrams = 8;
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1);
    int received = 0;
    char byte;
    while (received < kDatagrams && recv(other, &byte, 1, 0) == 1) ++received;
    EXPECT_EQ(received, kDatagrams);
    s.browser.stop();
    close(sender);
    close(other);
}

}  // namespace
}  // namespace ov_mdns
