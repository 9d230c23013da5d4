// Scans against announced simulated devices: the sorted list, the address each
// is reached on, the devices left out with their messages, the browse's bounds.
#include <net/if.h>

#include <fmt/format.h>

#include "scan_fixture.hpp"

namespace ov_scan_test {
namespace {

using DiscoveryTest = ScanFixture;

TEST_F(DiscoveryTest, NoDeviceIsAnEmptyListAfterTheBrowseTime) {
    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    EXPECT_TRUE(result.devices->empty());
    EXPECT_EQ(result.output, "");
    EXPECT_GE(result.elapsed, kBrowse);
    EXPECT_LT(result.elapsed, kBrowse + 3s);
}

TEST_F(DiscoveryTest, ListIsSortedByEanThenSerialNumberWhateverTheDiscoveryOrder) {
    // Instance names in the reverse of the expected list order, so that a
    // list in discovery or name order fails.
    const struct {
        std::uint64_t ean, serial;
        const char *instance;
    } fleet[] = {{2, 5, "a"}, {2, 1, "b"}, {1, 9, "c"}, {1, 3, "d"}};
    for (const auto &d : fleet) {
        auto spec = device(d.ean, d.serial);
        spec.announce.instance_name = d.instance;
        add(spec);
    }
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{1, 3}, {1, 9}, {2, 1}, {2, 5}}));
    EXPECT_EQ(result.output, "");
}

TEST_F(DiscoveryTest, AnAddressThatRefusesIsSkippedForTheNextOne) {
    auto spec = device(7, 700);
    spec.name = "behind the second address";
    spec.announce.extra_addresses_first = {"127.0.0.2"};
    const auto d = add(spec);
    ASSERT_FALSE(accepts("127.0.0.2", simulator.port(d)));
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    ASSERT_EQ(result.devices->size(), 1u);
    const auto &found = result.devices->front();
    EXPECT_EQ(found.address().to_string(), fmt::format("127.0.0.1:{}", simulator.port(d)));
    EXPECT_EQ(found.get_name(), "behind the second address");
    EXPECT_EQ(result.output, "");
}

TEST_F(DiscoveryTest, ADeviceOnIpv6IsReachedThroughTheInterfaceItWasLearntOn) {
    auto spec = device(5, 500);
    spec.address = "::1";
    const auto d = add(spec);
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    ASSERT_EQ(result.devices->size(), 1u);
    EXPECT_EQ(result.devices->front().address().to_string(),
              fmt::format("[::1%{}]:{}", if_nametoindex("lo"), simulator.port(d)));
    EXPECT_EQ(result.devices->front().get_serial_number(), 500u);
}

TEST_F(DiscoveryTest, ConnectionsInProgressWhenTheBrowseEndsAreStillListed) {
    // Both are resolved early and each takes a whole browse time to open, so
    // at the stop both are still being opened, side by side.
    const auto slow = static_cast<std::uint32_t>(kBrowse.count());
    for (std::uint64_t serial : {600, 601}) {
        auto spec = device(6, serial);
        spec.faults = {sim::Fault::delay(sim::command::kGetVersion, slow)};
        add(spec);
    }
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{6, 600}, {6, 601}}));
    EXPECT_GE(result.elapsed, kBrowse);
}

// A device a scan must leave out, beside one it lists: the scan goes on past
// the failure and says why on standard output.
struct LeftOut {
    const char *name;
    std::uint16_t protocol_version;
    bool announced_port_refuses;
    const char *output;
    std::size_t requests;  // what the left-out device was asked
};

class LeftOutTest : public ScanFixture, public testing::WithParamInterface<LeftOut> {};

TEST_P(LeftOutTest, IsReportedAndTheOthersAreListed) {
    const LeftOut &c = GetParam();
    add(device(1, 100));
    auto spec = device(2, 200);
    spec.protocol_version = c.protocol_version;
    const RefusingPort refusing;
    if (c.announced_port_refuses) spec.announce.port_override = refusing.port();
    const auto bad = add(spec);
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{1, 100}}));
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(simulator.activity(bad).requests_received, c.requests);
    // A refused device is closed again at once, not kept half open.
    EXPECT_TRUE(simulator.wait_for_open_connections(bad, 0, 2000ms));
}

INSTANTIATE_TEST_SUITE_P(
    Scan, LeftOutTest,
    testing::Values(
        LeftOut{"NewerProtocolVersion", 3, false,
                "Encountered a device with newer (incompatible) firmware\n", 1},
        LeftOut{"ProtocolVersionZero", 0, false,
                "Failed to connect to device ApiNotAvailableInProtocolVersion\n", 1},
        LeftOut{"NothingListensOnTheAnnouncedPort", 2, true,
                "Failed to connect to device NetworkError\n", 0}),
    [](const testing::TestParamInfo<LeftOut> &info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, ADeviceThatAcceptsButFailsToOpenIsNotTriedOnItsOtherAddresses) {
    // The announced device listens on 127.0.0.1; the same port on 127.0.0.2,
    // listed first, belongs to an unannounced device of a newer protocol.
    auto announced = device(1, 100);
    announced.announce.extra_addresses_first = {"127.0.0.2"};
    const auto listed_second = add(announced);
    auto newer = device(2, 200);
    newer.protocol_version = 3;
    newer.address = "127.0.0.2";
    newer.port = simulator.port(listed_second);
    newer.announce.enabled = false;
    const auto first = add(newer);
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    EXPECT_TRUE(result.devices->empty());
    EXPECT_EQ(result.output, "Encountered a device with newer (incompatible) firmware\n");
    EXPECT_EQ(simulator.activity(first).connections_accepted, 1u);
    EXPECT_EQ(simulator.activity(listed_second).connections_accepted, 0u);
}

TEST_F(DiscoveryTest, AnInstanceAnnouncedTwiceIsConnectedAndListedTwice) {
    auto spec = device(3, 300);
    spec.announce.twice = true;
    const auto d = add(spec);
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{3, 300}, {3, 300}}));
    EXPECT_EQ(simulator.activity(d).connections_open, 2u);
}

TEST_F(DiscoveryTest, ZeroBrowseTimeStopsAtOnceAndListsOnlyWhatWasAlreadyResolved) {
    const auto d = add(device(4, 400));
    announce();

    const auto result = scan(0ms);
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    // Whether the answer beat the stop is a race; either way nothing else
    // may appear, and the scan must not fall back to a default browse time.
    EXPECT_LE(result.devices->size(), 1u);
    for (const auto &found : *result.devices) EXPECT_EQ(found.get_serial_number(), 400u);
    EXPECT_EQ(simulator.activity(d).connections_accepted, result.devices->size());
    EXPECT_LT(result.elapsed, 1s);
}

}  // namespace
}  // namespace ov_scan_test
