// The program's command line: the options of a uniform fleet land in every
// device, and the ones that make no sense together are refused.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;

// Puts the program name in front as argv[0]. The argv pointers point into `args`, a by-value
// parameter that lives until the parse returns. Errors come back as a nonzero int.
std::expected<sim::FleetSpec, int> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "ov_device_sim");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    return sim::program::parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// The single latency options are copied into each of the three devices. Without the options, both
// latencies stay 0.
TEST(CommandLine, FlashLatencyReachesEveryDevice) {
    auto fleet = parse({"--devices", "3", "--chunk-latency", "250", "--finalize-latency", "900"});
    ASSERT_TRUE(fleet);
    ASSERT_EQ(fleet->devices.size(), 3u);
    for (const sim::DeviceSpec &device : fleet->devices) {
        EXPECT_EQ(device.chunk_latency_ms, 250u);
        EXPECT_EQ(device.finalize_latency_ms, 900u);
    }
    auto plain = parse({"--devices", "1"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->devices[0].chunk_latency_ms, 0u);
    EXPECT_EQ(plain->devices[0].finalize_latency_ms, 0u);
}

TEST(CommandLine, FlashLatencyRefusals) {
    const std::string fleet_file = ::testing::TempDir() + "sim_options_fleet.json";
    std::FILE *file = std::fopen(fleet_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // A fleet file with one device that sets its own chunk latency.
    std::fputs(R"({"devices": [{"chunk_latency_ms": 5}]})", file);
    std::fclose(file);
    // Refused cases: a negative value, a value that is not a number, and latency options given
    // together with a fleet file.
    const std::vector<std::vector<std::string>> refused = {
        {"--chunk-latency", "-1"},
        {"--finalize-latency", "soon"},
        {"--fleet", fleet_file, "--chunk-latency", "5"},      // the fleet file says it per device
        {"--fleet", fleet_file, "--finalize-latency", "5"},
    };
    for (const auto &args : refused) {
        auto fleet = parse(args);
        // The first two arguments name the failing case.
        ASSERT_FALSE(fleet) << args[0] << " " << args[1];
        EXPECT_NE(fleet.error(), 0) << args[0] << " " << args[1];
    }
    // The fleet file alone is accepted, and its per-device value arrives unchanged.
    auto from_file = parse({"--fleet", fleet_file});
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->devices[0].chunk_latency_ms, 5u);
    std::remove(fleet_file.c_str());
}

}  // namespace
}  // namespace ov_sim_test
