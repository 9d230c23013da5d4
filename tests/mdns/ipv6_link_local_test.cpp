// IPv6 across a veth pair between this test's namespace and a second one it
// creates (multicast does not work over IPv6 on loopback): link-local
// addresses arrive with the interface they were learnt on as scope id, and a
// TCP connection through that scope reaches the responder's side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "browse_collector.hpp"
#include "peer_namespace.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::PeerNamespace;
using ov_mdns_test::sh;

// Duplicate address detection off, so the link-local address is usable at
// once, then the link up.
int bring_up(const std::string &dev) {
    return sh("sysctl -qw net.ipv6.conf." + dev + ".accept_dad=0 && ip link set lo up && ip link set " + dev + " up");
}

// Waits (bounded) until the kernel has the multicast route and a usable
// link-local address on `dev`; a veth gets them once both ends are up.
int wait_ready(const std::string &dev) {
    return sh("for i in $(seq 100); do ip -6 route show table local | grep -q 'multicast ff00::/8 dev " + dev +
              "' && ip -6 addr show dev " + dev +
              " scope link | grep inet6 | grep -vq tentative && exit 0; sleep 0.05; done; exit 1");
}

class Ipv6LinkLocal : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(peer.tid(), 0) << "cannot create a second network namespace";
        ASSERT_EQ(peer.run([] { return sh("sysctl -qw net.ipv6.conf.default.accept_dad=0"); }), 0);
        ASSERT_EQ(sh("sysctl -qw net.ipv6.conf.default.accept_dad=0"), 0);
        ASSERT_EQ(sh("ip link add va type veth peer name vb netns " + std::to_string(peer.tid())), 0);
        ASSERT_EQ(peer.run([] { return bring_up("vb"); }), 0);
        ASSERT_EQ(bring_up("va"), 0);
        ASSERT_EQ(peer.run([] { return wait_ready("vb"); }), 0);
        ASSERT_EQ(wait_ready("va"), 0);
        va = if_nametoindex("va");
        ASSERT_NE(va, 0u);

        auto r = peer.run([] { return Responder::create(); });
        ASSERT_TRUE(r) << r.error();
        responder.emplace(std::move(*r));
        ServiceInstance device;
        device.instance_name = "Link-local device";
        device.host_name = "ll-device.local.";
        device.port = 4700;  // addresses left empty: vb's own
        ASSERT_TRUE(responder->add(device));
        listener = peer.run([] {
            const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(4700);
            const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 && listen(fd, 4) == 0;
            return ok ? fd : -1;
        });
        ASSERT_GE(listener, 0);
    }
    void TearDown() override {
        if (responder) peer.run([this] { responder.reset(); });
        if (listener >= 0) close(listener);
        // The peer namespace, and the veth end in it, go away only when the
        // kernel gets round to it; deleting our end removes the pair at once,
        // so the next test can create it again.
        sh("ip link del va 2>/dev/null");
    }

    // Resolves the device and connects to its first address by that
    // address's scope id.
    void resolve_and_connect(BrowserOptions options) {
        auto browser = Browser::create(options);
        ASSERT_TRUE(browser) << browser.error();
        ASSERT_EQ(browser->interfaces().size(), 1u);
        EXPECT_EQ(browser->interfaces()[0].index, va);  // IPv6 only: va has no IPv4 address
        auto stream = browser->browse(kDeviceServiceType);
        ASSERT_TRUE(stream);
        const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(
            ov_mdns_test::collect(*browser, *stream, ov_mdns_test::at_least<ServiceResolved>(1), 5000ms));
        ASSERT_EQ(resolved.size(), 1u);
        EXPECT_EQ(resolved[0].port, 4700);
        ASSERT_EQ(resolved[0].addresses.size(), 1u);
        const Address &a = resolved[0].addresses[0];
        EXPECT_TRUE(a.v6);
        EXPECT_TRUE(a.link_local());
        EXPECT_EQ(a.interface_index, va);
        EXPECT_EQ(a.scope_id, va);

        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(resolved[0].port);
        std::copy(a.bytes.begin(), a.bytes.end(), to.sin6_addr.s6_addr);
        to.sin6_scope_id = a.scope_id;
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << std::strerror(errno);
        close(fd);
    }

    PeerNamespace peer;
    std::uint32_t va = 0;
    std::optional<Responder> responder;
    int listener = -1;
};

TEST_F(Ipv6LinkLocal, ResolvesWithScopeIdAndConnects) {
    resolve_and_connect({});
}

TEST_F(Ipv6LinkLocal, FallsBackToUnicastReplyQueriesWhenPort5353IsTaken) {
    // Another program holds [::]:5353 without sharing it.
    const int holder = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(5353);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    auto probe = Browser::create();
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->has_multicast_port());
    resolve_and_connect({});
    close(holder);
}

}  // namespace
}  // namespace ov_mdns
