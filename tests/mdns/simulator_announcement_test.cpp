// The simulator announces only addresses its devices accept connections on:
// a device listening on a wildcard address is announced with the addresses of
// the families its listener takes, and every one of them accepts, whichever
// a client tries first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

#include "browse_collector.hpp"
#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;

// Builds a socket address of the address's own family from its bytes and the given port, then
// tries one TCP connect and closes the socket whatever the outcome. Only the first four bytes are
// used for IPv4. For IPv6 the scope id is carried along, which connect needs for a link-local
// address. The result is true only when connect returns 0.
bool accepts(const Address &a, std::uint16_t port) {
    sockaddr_storage to{};
    socklen_t size = 0;
    if (a.v6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&to);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::copy(a.bytes.begin(), a.bytes.end(), v6->sin6_addr.s6_addr);
        v6->sin6_scope_id = a.scope_id;
        size = sizeof *v6;
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&to);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::copy_n(a.bytes.begin(), 4, reinterpret_cast<std::uint8_t *>(&v4->sin_addr));
        size = sizeof *v4;
    }
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), size) == 0;
    ::close(fd);
    return ok;
}

// One wildcard case. `what` names the case, `address` is the listen address handed to the device
// spec, and the two flags give exactly which families must appear among the resolved addresses.
struct Listening {
    const char *what;
    const char *address;
    bool ipv4, ipv6;  // the families announced
};
// Lets gtest print a case by its name instead of a byte dump of the struct.
void PrintTo(const Listening &c, std::ostream *out) { *out << c.what; }

class SimulatorAnnouncement : public testing::TestWithParam<Listening> {};

// Starts the simulator with one device on the wildcard address, starts the announcer, then browses
// for up to 5 s until at least one resolution arrives. Exactly one instance must resolve. Each of
// its addresses must accept on the resolved port, and the families seen must match the case.
TEST_P(SimulatorAnnouncement, EveryAnnouncedAddressAcceptsAConnection) {
    ov_device_sim::Simulator simulator{ov_device_sim::FleetSpec{}};
    ASSERT_TRUE(simulator.start());
    ov_device_sim::DeviceSpec spec;
    spec.address = GetParam().address;
    auto device = simulator.add_device(spec);
    ASSERT_TRUE(device) << device.error();
    auto announcer = ov_device_sim::Announcer::start(simulator);
    ASSERT_TRUE(announcer) << announcer.error();

    auto browser = Browser::create();
    ASSERT_TRUE(browser) << browser.error();
    auto stream = browser->browse(kDeviceServiceType);
    ASSERT_TRUE(stream);
    const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(
        ov_mdns_test::collect(*browser, *stream, ov_mdns_test::at_least<ServiceResolved>(1), 5000ms));
    ASSERT_EQ(resolved.size(), 1u);
    bool v4 = false, v6 = false;
    for (const auto &a : resolved[0].addresses) {
        EXPECT_TRUE(accepts(a, resolved[0].port)) << (a.v6 ? "an IPv6 address" : "an IPv4 address") << " refuses";
        (a.v6 ? v6 : v4) = true;
    }
    EXPECT_EQ(v4, GetParam().ipv4);
    EXPECT_EQ(v6, GetParam().ipv6);
}

// The name generator returns `what`, so the cases run as
// Wildcards/SimulatorAnnouncement.EveryAnnouncedAddressAcceptsAConnection/Ipv4Only and /DualStack.
INSTANTIATE_TEST_SUITE_P(Wildcards, SimulatorAnnouncement,
                         testing::Values(Listening{"Ipv4Only", "0.0.0.0", true, false},
                                         // The namespace leaves IPV6_V6ONLY off: IPv4 is taken too.
                                         Listening{"DualStack", "::", true, true}),
                         [](const testing::TestParamInfo<Listening> &info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ov_mdns
