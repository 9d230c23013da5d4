// A host with no interface to browse (cable out; here loopback down, or up
// without multicast, in a namespace of its own): the browser is created with
// no interface, its browse finds nothing, and a scan lists no device instead
// of failing.
#include <gtest/gtest.h>

#include <ostream>

#include "browse_collector.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"
#include "ov_sdk_client/client.hpp"
#include "peer_namespace.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::PeerNamespace;
using ov_mdns_test::sh;

struct Link {
    const char *what;
    const char *setup;  // run in the namespace, whose loopback starts down
};
void PrintTo(const Link &c, std::ostream *out) { *out << c.what; }

class NoInterface : public testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        ASSERT_GT(host.tid(), 0) << "cannot create a network namespace";
        ASSERT_EQ(host.run([] { return sh(GetParam().setup); }), 0);
    }
    PeerNamespace host;
};

TEST_P(NoInterface, BrowseFindsNothingAndEndsWhenStopped) {
    auto browser = host.run([] { return Browser::create(); });
    ASSERT_TRUE(browser) << browser.error();
    EXPECT_TRUE(browser->interfaces().empty());
    auto stream = host.run([&] { return browser->browse(kDeviceServiceType); });
    ASSERT_TRUE(stream) << stream.error();
    const auto events = ov_mdns_test::collect(*browser, *stream, [](const auto &) { return false; }, 200ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SearchStarted>(events[0]));
    EXPECT_TRUE(std::holds_alternative<SearchStopped>(events[1]));
}

TEST_P(NoInterface, AScanListsNoDevice) {
    const ov_sdk_client::Client client{ov_sdk_client::Duration::from_millis(1000)};
    auto devices = host.run([&] { return client.scan_for_devices_with_timeout(ov_sdk_client::Duration::from_millis(100)); });
    ASSERT_TRUE(devices) << devices.error().debug();
    EXPECT_TRUE(devices->empty());
}

INSTANTIATE_TEST_SUITE_P(Links, NoInterface,
                         testing::Values(Link{"LoopbackDown", "true"},
                                         Link{"LoopbackWithoutMulticast", "ip link set lo up"}),
                         [](const testing::TestParamInfo<Link> &info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ov_mdns
