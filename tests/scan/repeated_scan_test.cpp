// Scans one after another and side by side in one process: each has its own
// browser and worker, and the devices of one stay usable whatever the others do.
#include <thread>

#include "scan_fixture.hpp"

namespace ov_scan_test {
namespace {

using RepeatedScanTest = ScanFixture;
using Id = std::pair<std::uint64_t, std::uint64_t>;
const std::vector<Id> kFleet{{1, 100}, {2, 200}};

TEST_F(RepeatedScanTest, DevicesOfAnEarlierScanStayOpenAndUsableAfterALaterOne) {
    for (const auto &[ean, serial] : kFleet) add(device(ean, serial));
    announce();

    auto first = scan();
    ASSERT_TRUE(first.devices) << first.devices.error().debug();
    ASSERT_EQ(identities(*first.devices), kFleet);
    {
        auto second = scan();
        ASSERT_TRUE(second.devices) << second.devices.error().debug();
        EXPECT_EQ(identities(*second.devices), kFleet);
        // The later scan opened connections of its own beside the earlier ones.
        for (std::size_t d = 0; d < kFleet.size(); ++d)
            EXPECT_EQ(simulator.activity(d).connections_open, 2u) << "device " << d;
    }
    for (std::size_t d = 0; d < kFleet.size(); ++d)
        EXPECT_TRUE(simulator.wait_for_open_connections(d, 1, 2000ms)) << "device " << d;
    for (const auto &found : *first.devices) {
        auto name = found.get_name();
        ASSERT_TRUE(name) << name.error().debug();
        EXPECT_EQ(*name, sim::DeviceSpec{}.name);
    }
}

TEST_F(RepeatedScanTest, ScansSideBySideEachListEveryDevice) {
    for (const auto &[ean, serial] : kFleet) add(device(ean, serial));
    announce();

    // Standard output is left alone: only one capture can run at a time.
    const auto browse = millis(kBrowse);
    std::optional<std::expected<DeviceList, client::Error>> other;
    std::thread side([&] { other.emplace(client.scan_for_devices_with_timeout(browse)); });
    auto mine = client.scan_for_devices_with_timeout(browse);
    side.join();

    for (const auto *result : {&mine, &*other}) {
        ASSERT_TRUE(*result) << result->error().debug();
        EXPECT_EQ(identities(**result), kFleet);
    }
    for (const auto &found : **other) EXPECT_TRUE(found.identify());
    for (std::size_t d = 0; d < kFleet.size(); ++d)
        EXPECT_EQ(simulator.activity(d).identify_count, 1u) << "device " << d;
}

}  // namespace
}  // namespace ov_scan_test
