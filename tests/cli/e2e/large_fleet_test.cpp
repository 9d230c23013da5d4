// Fleets the size of a large lab: a thousand simulated devices, each on a
// loopback address of its own and announced from there as separate hosts
// are, all found by one scan; and the clear error of a program whose
// open-file limit cannot hold the fleet.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_paths.hpp"
#include "piped_child.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDevices = 1000;

// More than the 512 instances one sender may announce before a client's
// flood defence turns the rest away: only a fleet announced from an
// address per device is found whole.
TEST(LargeFleet, EveryDeviceOnAnAddressOfItsOwnIsListed) {
    PipedChild simulator({OV_DEVICE_SIM_PATH, "--devices", std::to_string(kDevices), "--address-per-device",
                          "--base-serial", "5000000", "--interfaces", "1"});
    ASSERT_TRUE(simulator.started());
    std::set<std::string> addresses;
    for (std::size_t i = 0; i < kDevices; ++i) {
        const auto line = simulator.next_line(30s);
        ASSERT_TRUE(line) << "the simulator listed " << i << " devices";
        addresses.insert(line->substr(0, line->find(':')));
    }
    EXPECT_EQ(addresses.size(), kDevices) << "each device listens on an address of its own";

    // A longer browse than the default: a loaded test machine answers late
    // (under AddressSanitizer with other suites running, half the fleet had
    // answered after 3 s), and the cap on one sender would hold however long
    // the browse. How fast a thousand are found is the scan benchmark's
    // to measure.
    const Outcome listed = run_process({OV_CLIENT_PATH, "--mdns-timeout", "6000", "list-devices"}, {}, 120s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> serials;
    const std::regex entry(R"(- \d+ \[S/N:(\d{7})\] .*)");
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
        serials.insert(match[1]);
    }
    EXPECT_EQ(serials.size(), kDevices);
    EXPECT_EQ(*serials.begin(), "5000000");
    EXPECT_EQ(*serials.rbegin(), "5000999");
    EXPECT_EQ(simulator.stop(SIGTERM, 30s), 0);
}

// Under a hard limit of 64 open files, neither program can hold 100
// devices: each says so and why, before touching any device.
TEST(LargeFleet, TooLowAnOpenFileLimitIsAClearError) {
    std::vector<std::string> client{"/usr/bin/prlimit", "--nofile=64", OV_CLIENT_PATH};
    for (int i = 0; i < 100; ++i) client.insert(client.end(), {"--address", "127.0.0.1:9"});
    client.push_back("list-devices");
    const struct {
        const char *what;
        std::vector<std::string> argv;
        const char *says;
    } cases[] = {
        {"ov_client", client, "An error occurred: 100 devices need 132 open files, more than this process may "
                              "have (64); raise the limit with ulimit -n\nError: UnsuccessfulExecution\n"},
        {"ov_device_sim",
         {"/usr/bin/prlimit", "--nofile=64", OV_DEVICE_SIM_PATH, "--devices", "100", "--no-announce"},
         "ov_device_sim: 100 devices: 164 open files are needed, more than the limit of 64; raise it with ulimit -n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run_process(c.argv, {}, 30s);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

// A scan cannot know the fleet's size beforehand: when the devices it found
// fill the room the limit leaves, the run fails and says so rather than
// carry on with part of the fleet.
TEST(LargeFleet, AScanThatFillsTheOpenFileLimitSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime needs descriptors of its own: with none left
    // it ends the program before the program can say anything.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    PipedChild simulator({OV_DEVICE_SIM_PATH, "--devices", "100", "--base-serial", "6000000", "--interfaces", "1"});
    ASSERT_TRUE(simulator.started());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(simulator.next_line(30s)) << "the simulator listed " << i << " devices";
    const Outcome outcome = run_process(
        {"/usr/bin/prlimit", "--nofile=64", OV_CLIENT_PATH, "--mdns-timeout", "1000", "list-devices"}, {}, 60s);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("as many as the open-file limit (64) leaves room for, and may have left others "
                               "unopened; raise the limit with ulimit -n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out.find("[S/N:"), std::string::npos) << "nothing is listed";
    EXPECT_EQ(simulator.stop(SIGTERM, 30s), 0);
}

}  // namespace
}  // namespace ov_cli_test
