// `ov_client watch` against the simulator driven through its control lines:
// each change made there is printed as its line, or as a JSON Lines document,
// within a bounded time; an interrupt ends the program with status 0.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "piped_child.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A poll interval, a TCP timeout, and for announcements the browser's query
// schedule and the second a goodbye waits, with room for a loaded machine.
constexpr auto kSoon = 8s;

struct Step {
    const char *control;                        // sent to the simulator
    const char *text;                           // a line holding this follows
    std::function<bool(const json &)> matches;  // the JSON Lines document that follows
};

// Serial numbers 1234567 and 1234568.
const std::vector<Step> &steps() {
    static const std::vector<Step> table{
        {"link 1234567 0 down", "1234567 if0 link down (was up, 100Mbit Full Duplex, Leader)",
         [](const json &d) {
             return d["event"] == "link" && d["serial_number"] == 1234567 && d["interface"] == 0 &&
                    d["device"]["interfaces"][0]["link"] == "down" && d["was"]["link"] == "up" &&
                    d["was"]["speed_mbps"] == 100 && d["was"]["duplex"] == "full" && d["was"]["role"] == "leader";
         }},
        {"role 1234568 1 follower", "1234568 if1 role Follower (was Leader)",
         [](const json &d) {
             return d["event"] == "role" && d["serial_number"] == 1234568 &&
                    d["device"]["interfaces"][1]["role"] == "follower";
         }},
        {"nickname 1234568 bench 3", "1234568 nickname \"bench 3\" (was \"\")",
         [](const json &d) {
             return d["event"] == "nickname" && d["device"]["nickname"] == "bench 3" && d["was"]["nickname"] == "";
         }},
        {"silent 1234567", "1234567 unreachable (",
         [](const json &d) {
             return d["event"] == "unreachable" && d["serial_number"] == 1234567 &&
                    d["device"]["reachable"] == false && d["device"]["error"]["kind"].is_string();
         }},
        {"answer 1234567", "1234567 back at 127.0.0.1:",
         [](const json &d) { return d["event"] == "back" && d["device"]["reachable"] == true; }},
        {"leave 1234568", "1234568 left",
         [](const json &d) { return d["event"] == "left" && d["serial_number"] == 1234568; }},
        {"return 1234568", "1234568 appeared at 127.0.0.1:",
         [](const json &d) {
             return d["event"] == "appeared" && d["serial_number"] == 1234568 && d["ean"] == "4012345678901" &&
                    d["device"]["nickname"] == "bench 3";
         }},
    };
    return table;
}

class WatchCommand : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.started());
        for (int i = 0; i < 2; ++i) {
            auto line = simulator.next_line(10s);
            ASSERT_TRUE(line) << "the simulator did not list its devices";
            ports.push_back(line->substr(0, line->find(' ')));
        }
    }

    // Starts watching and waits for both devices to appear.
    std::optional<PipedChild> &watch(std::vector<std::string> options) {
        std::vector<std::string> argv{OV_CLIENT_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"watch", "--interval", "200"});
        watcher.emplace(argv);
        // In whichever order they come.
        int appeared = 0;
        EXPECT_TRUE(wait_for([&](const std::string &l) {
            appeared |= (l.find("1234567") != std::string::npos ? 1 : 0) | (l.find("1234568") != std::string::npos ? 2 : 0);
            return appeared == 3;
        })) << "seen: " << testing::PrintToString(lines);
        return watcher;
    }

    // Reads lines until one matches, within kSoon.
    bool wait_for(const std::function<bool(const std::string &)> &match) {
        const auto deadline = std::chrono::steady_clock::now() + kSoon;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = watcher->next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) return false;
            lines.push_back(*line);
            if (match(*line)) return true;
        }
        return false;
    }

    PipedChild simulator{{OV_DEVICE_SIM_PATH, "--devices", "2", "--base-serial", "1234567", "--control"}};
    std::vector<std::string> ports;
    std::optional<PipedChild> watcher;
    std::vector<std::string> lines;
};

TEST_F(WatchCommand, PrintsALinePerChangeAndEndsOnInterrupt) {
    watch({});
    for (const Step &step : steps()) {
        SCOPED_TRACE(step.control);
        simulator.send_line(step.control);
        EXPECT_TRUE(wait_for([&](const std::string &l) {
            // The time first, in UTC, then what changed.
            return l.size() > 21 && l[10] == 'T' && l[19] == 'Z' && l.find(step.text) == 21;
        })) << "seen: " << testing::PrintToString(lines);
    }
    EXPECT_EQ(watcher->stop(SIGINT, 5s), 0);
}

TEST_F(WatchCommand, JsonLinesCarryTheMachineWords) {
    watch({"--json"});
    for (const std::string &line : lines) {
        const json document = json::parse(line, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << line;
        EXPECT_EQ(document["schema_version"], 1);
    }
    for (const Step &step : steps()) {
        SCOPED_TRACE(step.control);
        simulator.send_line(step.control);
        EXPECT_TRUE(wait_for([&](const std::string &l) {
            const json document = json::parse(l, nullptr, false);
            return !document.is_discarded() && document["schema_version"] == 1 && step.matches(document);
        })) << "seen: " << testing::PrintToString(lines);
    }
    EXPECT_EQ(watcher->stop(SIGTERM, 5s), 0);
}

// Devices named by address are watched without browsing; one that stops
// serving is unreachable, not gone.
TEST_F(WatchCommand, WatchesGivenAddresses) {
    watch({"--address", ports[0], "--address", ports[1]});
    simulator.send_line("link 1234568 1 down");
    EXPECT_TRUE(wait_for([](const std::string &l) { return l.find("1234568 if1 link down") != std::string::npos; }));
    simulator.send_line("leave 1234567");
    EXPECT_TRUE(wait_for([](const std::string &l) { return l.find("1234567 unreachable") != std::string::npos; }));
    simulator.send_line("return 1234567");
    EXPECT_TRUE(wait_for([](const std::string &l) { return l.find("1234567 back") != std::string::npos; }));
    EXPECT_EQ(watcher->stop(SIGINT, 5s), 0);
}

}  // namespace
}  // namespace ov_cli_test
