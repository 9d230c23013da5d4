// Scanning under load through the C interface: a fleet of 200 devices heard
// and connected in one scan, and a long series of scans in one process that
// must not leak sockets or memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "announced.hpp"
#include "capi_scan.hpp"
#include "ov_api.h"

namespace ov_faults {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ScanLoad, TwoHundredDevicesAreAllFoundAndSorted) {
    constexpr std::size_t kDevices = 200;
    // Four EANs interleaved with the serial numbers, so that the order by EAN
    // and then serial number differs from the order of the fleet.
    const std::uint64_t eans[] = {0x4012345678901, 0x4000000000007, 0x4099999999994, 0x4050000000001};
    std::vector<sim::DeviceSpec> specs;
    for (std::size_t i = 0; i < kDevices; ++i) {
        sim::DeviceSpec spec;
        spec.serial_number = 3000000 + (kDevices - i);
        spec.ean = eans[i % 4];
        spec.interfaces.resize(1);
        specs.push_back(std::move(spec));
    }
    AnnouncedFleet fleet(std::move(specs));

    ov_client_t *client = ov_client_create();
    const auto start = Clock::now();
    ov_device_list_t *list = scan(client, kDevices, 2000, 3);
    EXPECT_LT(Clock::now() - start, 60s);
    ASSERT_NE(list, nullptr) << "no scan found all " << kDevices << " devices";

    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    ov_device_iterator_t *it = ov_device_iterator_create(list);
    while (ov_device_t *device = ov_device_iterator_next(it)) {
        std::uint64_t ean = 0, serial = 0;
        ASSERT_EQ(ov_device_get_ean(device, &ean), OV_API_STATUS_SUCCESS);
        ASSERT_EQ(ov_device_get_serial_number(device, &serial), OV_API_STATUS_SUCCESS);
        seen.emplace_back(ean, serial);
    }
    ov_device_iterator_destroy(it);

    auto expected = seen;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a device listed twice";
    // Every listed connection answers, and answers for its own device.
    for (std::size_t i : {std::size_t{0}, kDevices / 2, kDevices - 1}) {
        ov_device_t *device = ov_device_list_find_by_index(i, list);
        char nickname[8];
        EXPECT_EQ(ov_device_get_nickname(device, nickname, sizeof nickname), OV_API_STATUS_SUCCESS);
    }

    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

std::size_t resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

// One thousand scans in one process, each one browse of a few milliseconds
// over a small fleet: sockets and memory must come back to where they were.
TEST(ScanLoad, RepeatedScansKeepDescriptorsAndMemorySteady) {
    constexpr int kCycles = 1000;
    constexpr std::uint32_t kBrowseMs = 3;
    constexpr auto kBound = 90s;
    AnnouncedFleet fleet(2);
    ov_client_t *client = ov_client_create();

    std::size_t connected = 0;
    auto cycle = [&] {
        ov_device_list_t *list = nullptr;
        ASSERT_EQ(ov_client_scan_for_devices_with_timeout(client, &list, kBrowseMs), OV_API_STATUS_SUCCESS);
        connected += device_count(list);
        ov_device_list_destroy(list);
    };
    // The simulated devices live in this process too: their ends of the
    // closed connections must be gone before descriptors are counted.
    auto settle = [&] {
        for (std::size_t d = 0; d < 2; ++d)
            EXPECT_TRUE(fleet.simulator().wait_for_open_connections(d, 0, 5s));
    };
    // Warm-up: thread stacks, allocator arenas and caches settle first.
    for (int i = 0; i < 50; ++i) cycle();
    settle();
    const auto fds_before = open_descriptors();
    const auto rss_before = resident_kib();

    const auto deadline = Clock::now() + kBound;
    int done = 0;
    for (; done < kCycles && Clock::now() < deadline; ++done) cycle();
    settle();
    const auto fds_after = open_descriptors();
    const auto rss_after = resident_kib();
    fmt::print("{} scans, {} devices connected; descriptors {} -> {}; VmRSS {} KiB -> {} KiB\n", done,
               connected, fds_before, fds_after, rss_before, rss_after);

    EXPECT_EQ(done, kCycles) << "the cycles did not fit the time bound";
    EXPECT_GT(connected, 0u) << "no scan connected a device: the cycles tested no connection";
    EXPECT_EQ(fds_after, fds_before);
    // AddressSanitizer keeps freed memory in quarantine on purpose, so the
    // resident size says nothing about leaks there (LeakSanitizer does).
    if (!kAddressSanitizer) {
        EXPECT_LE(rss_after, rss_before + 4096);
    }
    ov_client_destroy(client);
}

}  // namespace
}  // namespace ov_faults
