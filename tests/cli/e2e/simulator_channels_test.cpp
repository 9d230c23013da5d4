// The simulator changed while `ov_client watch --json` watches it, through
// its two channels besides standard input: control lines on a Unix-domain
// socket, and a fleet file's timeline that plays by itself.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piped_child.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 1234568 goes through its timeline from 3 s after the start, well after the
// watcher has seen both devices appear; each step lands before the next.
constexpr const char *kFleet = R"({"devices": [
  {"serial_number": 1234567},
  {"serial_number": 1234568, "timeline": [
     {"after_ms": 3000, "control": "link 0 down"},
     {"after_ms": 3800, "control": "speed 1 1000 half"},
     {"after_ms": 4600, "control": "leave"},
     {"after_ms": 6000, "control": "return"}]}]})";

using Match = std::function<bool(const json &)>;

Match event(const char *name, std::uint64_t serial, const Match &more = [](const json &) { return true; }) {
    return [=](const json &d) { return d["event"] == name && d["serial_number"] == serial && more(d); };
}

class SimulatorChannels : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream(fleet_path) << kFleet;
        simulator.emplace(std::vector<std::string>{OV_DEVICE_SIM_PATH, "--fleet", fleet_path, "--control-socket",
                                                   socket_path});
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(simulator->next_line(10s)) << "the simulator did not list its devices";
        watcher.emplace(std::vector<std::string>{OV_CLIENT_PATH, "--json", "watch", "--interval", "200"});
        ASSERT_TRUE(wait_for_all({event("appeared", 1234567), event("appeared", 1234568)}));
    }
    void TearDown() override {
        if (watcher) {
            EXPECT_EQ(watcher->stop(SIGTERM, 5s), 0);
        }
        if (simulator) {
            EXPECT_EQ(simulator->stop(SIGTERM, 5s), 0);
        }
        std::remove(fleet_path.c_str());
    }

    // Reads documents until each match has matched one, in any order, within
    // a time that allows for announcements and polls on a loaded machine.
    bool wait_for_all(std::vector<Match> matches) {
        const auto deadline = std::chrono::steady_clock::now() + 12s;
        while (!matches.empty() && std::chrono::steady_clock::now() < deadline) {
            const auto line = watcher->next_line(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) break;
            seen.push_back(*line);
            const json document = json::parse(*line, nullptr, false);
            if (document.is_discarded()) continue;
            std::erase_if(matches, [&](const Match &m) { return m(document); });
        }
        if (!matches.empty()) ADD_FAILURE() << "seen: " << testing::PrintToString(seen);
        return matches.empty();
    }

    const std::string fleet_path = "/tmp/ov_cli_channels_" + std::to_string(::getpid()) + ".json";
    const std::string socket_path = "/tmp/ov_cli_channels_" + std::to_string(::getpid()) + ".sock";
    std::optional<PipedChild> simulator, watcher;
    std::vector<std::string> seen;
};

// A connection to the control socket: lines out, answers back.
class ControlConnection {
public:
    explicit ControlConnection(const std::string &path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ControlConnection() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends `text` in one write and reads `answers` lines back.
    std::vector<std::string> exchange(const std::string &text, std::size_t answers) {
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {};
        std::vector<std::string> lines;
        while (lines.size() < answers) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                lines.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                continue;
            }
            char chunk[256];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return lines;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

TEST_F(SimulatorChannels, ControlSocketLinesReachTheWatcher) {
    ControlConnection control(socket_path);
    ASSERT_TRUE(control.connected());
    // Two lines in one write, a line split over two writes, and a line
    // refused: each answered in order on the connection.
    EXPECT_EQ(control.exchange("link 1234567 1 down\nrole 1234567 0 fol", 1), std::vector<std::string>{"ok"});
    EXPECT_EQ(control.exchange("lower\nnickname 1234567 rack 2\nlink 1234567 7 up\n", 3),
              (std::vector<std::string>{"ok", "ok", "error: no interface 7"}));
    // A second peer at the same time.
    ControlConnection other(socket_path);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.exchange("firmware 1234567 9.9.9\n", 1), std::vector<std::string>{"ok"});
    EXPECT_TRUE(wait_for_all({
        event("link", 1234567, [](const json &d) { return d["interface"] == 1 && d["was"]["link"] == "up"; }),
        event("role", 1234567, [](const json &d) { return d["device"]["interfaces"][0]["role"] == "follower"; }),
        event("nickname", 1234567, [](const json &d) { return d["device"]["nickname"] == "rack 2"; }),
        event("firmware_version", 1234567),
    }));
}

TEST_F(SimulatorChannels, TimelineStepsReachTheWatcher) {
    EXPECT_TRUE(wait_for_all({
        event("link", 1234568, [](const json &d) { return d["interface"] == 0 && d["device"]["interfaces"][0]["link"] == "down"; }),
        event("speed", 1234568, [](const json &d) {
            return d["interface"] == 1 && d["device"]["interfaces"][1]["speed_mbps"] == 1000 &&
                   d["device"]["interfaces"][1]["duplex"] == "half";
        }),
        event("left", 1234568),
    }));
    EXPECT_TRUE(wait_for_all({event("appeared", 1234568)})) << "back after its goodbye";
}

}  // namespace
}  // namespace ov_cli_test
