// Commands over several devices at once: a firmware update of a whole fleet
// where some devices fail in different ways, configuration and identity of
// several devices, and the one JSON document of a fleet run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;

// Per run: the shards of the suite run at once, each with its own simulator.
const std::string kImageOut = "/tmp/ov_cli_fleet_image-" + std::to_string(::getpid()) + "-{serial}.bin";

// Serial numbers 3000000-3000005; 3000002 rejects its second chunk,
// 3000003 vanishes after its first, 3000004 never answers a chunk.
std::string fleet_json() {
    return R"({
  "defaults": {"chunk_size": 1000, "announce": {"enabled": false},
               "firmware_output": ")" +
           kImageOut + R"("},
  "devices": [
    {"serial_number": 3000000},
    {"serial_number": 3000001},
    {"serial_number": 3000002, "faults": [{"command": 51, "kind": "reject_chunk", "value": 1, "status": 1}]},
    {"serial_number": 3000003, "faults": [{"command": 51, "kind": "close_after_chunk", "value": 0}]},
    {"serial_number": 3000004, "faults": [{"command": 51, "kind": "silent"}]},
    {"serial_number": 3000005}
  ]
})";
}

class Fleet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fleet_ = std::make_unique<SimulatorProcess>(fleet_json(), 6); }
    static void TearDownTestSuite() { fleet_.reset(); }
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static Outcome run(const Args &command) {
        Args args;
        for (const std::string &line : fleet_->lines()) {
            args.push_back("--address");
            args.push_back(line.substr(0, line.find(' ')));
        }
        args.insert(args.end(), command.begin(), command.end());
        return ov_client(std::move(args));
    }

    static std::unique_ptr<SimulatorProcess> fleet_;
};

std::unique_ptr<SimulatorProcess> Fleet::fleet_;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string image_path(std::uint64_t serial) {
    std::string path = kImageOut;
    path.replace(path.find("{serial}"), 8, std::to_string(serial));
    return path;
}

TEST_F(Fleet, AFleetUpdateFinishesEveryHealthyDeviceAndNamesEachFailure) {
    std::string image(3500, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 11 + 3);
    const std::string path = "/tmp/ov_cli_fleet_firmware.bin";
    std::ofstream(path, std::ios::binary) << image;
    for (std::uint64_t s = 3000000; s <= 3000005; ++s) std::filesystem::remove(image_path(s));

    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run({"device", "update-firmware", "--all", "--parallel", "3", path});
    // The silent device costs one 5 s update timeout; nothing waits longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "Summary: 3 of 6 devices succeeded\n"
              "- 0 [S/N:3000000] ok\n"
              "- 1 [S/N:3000001] ok\n"
              "- 2 [S/N:3000002] failed: Failed operation on device\n"
              "- 3 [S/N:3000003] failed: Failed to read from a TCP stream with error: Failed to read packet header\n"
              "- 4 [S/N:3000004] failed: Failed to read from a TCP stream with error: Failed to read packet header\n"
              "- 5 [S/N:3000005] ok\n");
    EXPECT_NE(o.err.find("An error occurred: 3 of the devices failed\nError: UnsuccessfulExecution\n"),
              std::string::npos)
        << o.err;
    // Standard error is not a terminal: a line per device event.
    for (const char *line : {"[S/N:3000000] Uploading Firmware, 3.42 KiB\n",
                             "[S/N:3000005] Successfully updated firmware 3.42 KiB/3.42 KiB\n",
                             "[S/N:3000002] Failed during transfer, update aborted"})
        EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
    // Every failure that ends a device's update has its line, with the time
    // and the reason, also where the device just vanished or fell silent.
    const std::pair<const char *, std::string> failures[] = {
        {"3000002", "Failed: Failed operation on device 1000 B/3.42 KiB\n"},
        {"3000003", "Failed: Failed to read from a TCP stream with error: Failed to read packet header"},
        {"3000004", "Failed: Failed to read from a TCP stream with error: Failed to read packet header 0 B/"},
    };
    for (const auto &[serial, reason] : failures) {
        const std::regex line(std::string(R"(\[S/N:)") + serial + R"(\] \[\d\d:\d\d:\d\d\] )");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(o.err, found, line)) << serial << "\n" << o.err;
        EXPECT_EQ(o.err.substr(found.position() + found.length(), reason.size()), reason) << serial;
    }
    for (std::uint64_t s : {3000000u, 3000001u, 3000005u}) EXPECT_EQ(read_file(image_path(s)), image) << s;

    // Several named devices, one at a time, as one JSON document.
    const Outcome json = run({"--json", "device", "update-firmware", "3000001,3000000", "--parallel", "1",
                              "--no-progress", path});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["succeeded"], 2);
    EXPECT_EQ(document["failed"], 0);
    ASSERT_EQ(document["devices"].size(), 2u);
    EXPECT_EQ(document["devices"][0]["serial_number"], 3000001);
    EXPECT_EQ(document["devices"][1]["serial_number_text"], "3000000");
    EXPECT_EQ(json.err, "");
    std::remove(path.c_str());
}

// On a terminal a device whose connection drops mid-transfer ends marked
// failed with its reason, counted among the failed; the overall line counts
// the bytes of every selected device, started or not.
TEST_F(Fleet, TheTerminalShowsAFailedDeviceAsFailed) {
    const std::string path = "/tmp/ov_cli_fleet_terminal.bin";
    std::ofstream(path, std::ios::binary) << std::string(3500, 'x');
    Args args{OV_CLIENT_PATH};
    for (const std::string &line : fleet_->lines()) args.insert(args.end(), {"--address", line.substr(0, line.find(' '))});
    args.insert(args.end(), {"device", "update-firmware", "3000003,3000000", "--parallel", "1", path});
    PtyProcess p(args, 200);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(10)), 1) << p.output();
    const std::string &shown = p.output();
    EXPECT_NE(shown.find("✘ [00:00:0"), std::string::npos) << shown;
    EXPECT_NE(shown.find("S/N:3000003 Failed: Failed to read from a TCP stream"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1 of 2 devices done, 1 failed"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("2 of 2 devices done"), std::string::npos) << shown;
    // While the first device runs, the second is already in the total.
    EXPECT_NE(shown.find("/6.84 KiB"), std::string::npos) << shown;
}

// One device reached twice (its address named twice) is one physical
// device: the fleet works on it once, says so, and its image arrives whole.
TEST_F(Fleet, ADeviceReachedTwiceIsWorkedOnOnce) {
    std::string image(30000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 5);
    const std::string path = "/tmp/ov_cli_fleet_twice.bin";
    std::ofstream(path, std::ios::binary) << image;
    std::filesystem::remove(image_path(3000000));
    const std::string first = fleet_->lines().at(0).substr(0, fleet_->lines().at(0).find(' '));
    const std::string second = fleet_->lines().at(1).substr(0, fleet_->lines().at(1).find(' '));
    const Args addresses{"--address", first, "--address", first, "--address", second};

    Args update = addresses;
    update.insert(update.end(), {"device", "update-firmware", "--all", "--no-progress", path});
    const Outcome o = ov_client(update);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "Summary: 2 of 2 devices succeeded\n"
              "- 0 [S/N:3000000] ok\n"
              "- 2 [S/N:3000001] ok\n"
              "- 1 [S/N:3000000] same device as 0, taken once\n");
    // Compared whole, without showing 30 000 bytes when they differ.
    EXPECT_TRUE(read_file(image_path(3000000)) == image);

    Args info = addresses;
    info.insert(info.end(), {"--json", "device", "get-info", "--all"});
    const Outcome json = ov_client(info);
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["succeeded"], 2);
    EXPECT_EQ(document["devices"].size(), 2u);
    EXPECT_EQ(document["duplicates"], nlohmann::json::parse(R"([{"index": 1, "serial_number": 3000000,
        "serial_number_text": "3000000", "same_as": 0}])"));
    std::remove(path.c_str());
}

TEST_F(Fleet, ConfigurationAndIdentityOverSeveralDevices) {
    const Outcome set = run({"interface", "set-eth-config", "--index", "0,5", "1", "10", "F", "aneg"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Summary: 2 of 2 devices succeeded\n- 0 [S/N:3000000] ok\n- 5 [S/N:3000005] ok\n");
    for (const char *serial : {"3000000", "3000005"})
        EXPECT_EQ(run({"interface", "get-eth-config", serial, "1"}).out,
                  "\tSpeeds: 10Mbit Full Duplex\n\tRoles: Follower\n\tAneg: Enabled\n");

    const Outcome info = run({"device", "get-info", "--all"});
    EXPECT_EQ(info.status, 0);
    std::size_t at = 0;
    for (std::uint64_t s = 3000000; s <= 3000005; ++s) {
        const std::size_t header = info.out.find("[S/N:" + std::to_string(s) + "]\n", at);
        ASSERT_NE(header, std::string::npos) << s << "\n" << info.out;
        EXPECT_NE(info.out.find("     Serial Number: " + std::to_string(s) + "\n", header), std::string::npos);
        at = header;
    }

    const Outcome json = run({"--json", "device", "get-status", "3000002,3000003"});
    EXPECT_EQ(json.status, 0);
    const auto document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["devices"].size(), 2u);
    EXPECT_TRUE(document["devices"][0]["ok"]);
    EXPECT_TRUE(document["devices"][1]["result"].is_object());

    // A device that is not there stops the command before anything runs.
    const Outcome missing = run({"device", "get-info", "3000000,42"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("DeviceNotFound(42)"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace ov_cli_test
