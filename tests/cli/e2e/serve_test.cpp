// `ov_client serve` against the simulator: the device list, the metrics, an
// event stream that shows a change made through the simulator's control
// lines, requests whose Host header does not name the server refused, and a
// listening address beyond loopback refused at start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli_paths.hpp"
#include "piped_child.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A loopback port free at the time of asking, in the test's own namespace.
int free_port() {
    // The address is zero-initialised, so the port is 0 and bind lets the kernel pick one, which
    // getsockname reads back.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), size);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Members are built in declaration order: the simulator starts, then a port is chosen, then the
// client is aimed at that port. SetUp then waits on the simulator before starting the server.
class ServeCommand : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.started());
        // Two devices give two startup lines, read before the server starts.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(simulator.next_line(10s)) << "the simulator did not list its devices";
        server.emplace(std::vector<std::string>{OV_CLIENT_PATH, "serve", "--listen", "127.0.0.1:" + std::to_string(port),
                                                "--interval", "200"});
        // The server's first output line is its banner, read before any request is made.
        const auto banner = server->next_line(10s);
        ASSERT_TRUE(banner);
        EXPECT_EQ(*banner, "Listening on http://127.0.0.1:" + std::to_string(port) + "/");
        client.set_read_timeout(10, 0);
        // Both devices in the list, within a bounded time.
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        while (std::chrono::steady_clock::now() < deadline && devices().size() < 2) std::this_thread::sleep_for(100ms);
        // devices() is polled every 100 ms for up to 8 s until it lists two devices. The assert
        // fails the test if it never does.
        ASSERT_EQ(devices().size(), 2u);
    }

    // Returns an empty array when there is no response, the status is not 200 or the body does not
    // parse, so callers can use size() directly. Parsing with exceptions off yields a discarded
    // value instead of throwing.
    json devices() {
        auto response = client.Get("/api/v1/devices");
        if (!response || response->status != 200) return json::array();
        const json document = json::parse(response->body, nullptr, false);
        return document.is_discarded() ? json::array() : document["devices"];
    }

    // Two simulated devices with serials from 1234567; the tests expect 1234567 and 1234568.
    // --control makes the simulator take control lines on standard input.
    PipedChild simulator{{OV_DEVICE_SIM_PATH, "--devices", "2", "--base-serial", "1234567", "--control"}};
    const int port = free_port();
    // Optional, because the server can only start in SetUp, once the simulator is ready and the
    // port is known.
    std::optional<PipedChild> server;
    httplib::Client client{"127.0.0.1", port};
};

// Each test ends by signalling the server and expecting exit status 0 within 5 s.
TEST_F(ServeCommand, ListsTheDevicesInTheWatchWords) {
    const json list = devices();
    EXPECT_EQ(list[0]["serial_number"], 1234567);
    EXPECT_EQ(list[0]["ean"], "4012345678901");
    EXPECT_EQ(list[1]["interfaces"][0]["link"], "up");
    EXPECT_EQ(list[1]["interfaces"][0]["speed_mbps"], 100);
    EXPECT_EQ(server->stop(SIGTERM, 5s), 0);
}

TEST_F(ServeCommand, RefusesHostsThatDoNotNameIt) {
    const std::string p = std::to_string(port);
    const std::vector<std::pair<std::string, int>> cases{
        {"127.0.0.1:" + p, 200},   {"localhost:" + p, 200},        {"[::1]:" + p, 200},
        {"LOCALHOST", 200},        {"evil.example", 403},          {"evil.example:" + p, 403},
        {"127.0.0.1:1", 403},      {"127.0.0.1.evil.example", 403}, {"", 403},
    };
    for (const auto &[host, status] : cases) {
        auto response = client.Get("/api/v1/devices", {{"Host", host}});
        ASSERT_TRUE(response) << host;
        EXPECT_EQ(response->status, status) << host;
        if (status == 403) {
            const json error = json::parse(response->body, nullptr, false);
            EXPECT_EQ(error["error"]["kind"], "ForbiddenHost") << host;
        }
    }
    EXPECT_EQ(server->stop(SIGINT, 5s), 0);
}

TEST_F(ServeCommand, MetricsNameEveryDeviceAndInterface) {
    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    const std::string &text = response->body;
    for (const char *expected : {"ov_device_up{serial=\"1234567\",ean=\"4012345678901\"} 1\n",
                                 "ov_interface_link_up{serial=\"1234568\",ean=\"4012345678901\",interface=\"1\"} 1\n",
                                 "ov_interface_speed_bits_per_second{serial=\"1234567\",ean=\"4012345678901\","
                                 "interface=\"0\"} 100000000\n",
                                 "ov_device_firmware_info{serial=\"1234567\",ean=\"4012345678901\",version=\"1.4.2\"} 1\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // Every line a comment or a sample of the text format.
    const std::regex sample(R"(^[a-z_]+\{[a-z_]+="[^"]*"(,[a-z_]+="[^"]*")*\} [0-9.e+-]+$)");
    // Splits the body on newlines. A last line without a newline is taken up to the end, and a
    // body ending in a newline leaves no empty line to check.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("# HELP ") || line.starts_with("# TYPE ") || std::regex_match(line, sample)) << line;
        start = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(server->stop(SIGINT, 5s), 0);
}

TEST_F(ServeCommand, EventStreamShowsALinkChange) {
    std::string received;
    std::atomic<bool> seen{false};
    // The callback returns false once an "event: link" line is seen, which ends the streaming GET
    // and lets join return. Otherwise the 10 s read timeout bounds it.
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", port);
        stream.set_read_timeout(10, 0);
        stream.Get("/api/v1/events", [&](const char *data, std::size_t length) {
            received.append(data, length);
            if (received.find("event: link\n") != std::string::npos) seen = true;
            return !seen;
        });
    });
    // Lets the stream open before the change, so the event is not missed.
    std::this_thread::sleep_for(300ms);  // the stream is open
    const auto start = std::chrono::steady_clock::now();
    // The control line goes to the simulator's standard input: interface 0 of 1234567 goes down.
    simulator.send_line("link 1234567 0 down");
    reader.join();
    EXPECT_TRUE(seen) << received;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Finds the first "data: " after the event line. The JSON runs from after those 6 characters
    // to the end of that line.
    const auto data = received.find("data: ", received.find("event: link\n"));
    ASSERT_NE(data, std::string::npos);
    const json event = json::parse(received.substr(data + 6, received.find('\n', data) - data - 6), nullptr, false);
    EXPECT_EQ(event["serial_number"], 1234567);
    EXPECT_EQ(event["device"]["interfaces"][0]["link"], "down");
    EXPECT_EQ(server->stop(SIGINT, 5s), 0);
}

// Nothing is sent anywhere: the address is refused before anything listens.
TEST(ServeStart, RefusesToListenBeyondLoopback) {
    // No simulator is needed, because the address is refused before anything listens.
    const Outcome outcome = ov_client({"serve", "--listen", "192.0.2.1:8080"});
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.err.find("only loopback addresses can be served"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace ov_cli_test
