// Interoperability with another mDNS implementation, Debian's python3-zeroconf,
// in the same private namespace: our browser resolves what zeroconf
// registers, and zeroconf's browser resolves what our responder announces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "browse_collector.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_mdns/responder.hpp"

extern char **environ;

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The peer script as a child process whose standard output we read by line.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), {OV_PYTHON3, OV_ZEROCONF_PEER});
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    bool started() const { return pid_ > 0; }

    // The next line, or absent at end of output or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string l = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buffer[512];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

TEST(ZeroconfInterop, OurBrowserResolvesAZeroconfService) {
    Peer peer({"register", "ZC Device", "4500", "127.0.0.1", "30"});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.line(15s), "ready");
    // Both ways of asking: multicast from 5353 plus unicast-reply, and
    // unicast-reply alone.
    for (bool multicast_port : {true, false}) {
        SCOPED_TRACE(multicast_port ? "multicast and unicast-reply" : "unicast-reply only");
        BrowserOptions options;
        options.multicast_port = multicast_port;
        auto browser = Browser::create(options);
        ASSERT_TRUE(browser) << browser.error();
        auto stream = browser->browse(kDeviceServiceType);
        ASSERT_TRUE(stream);
        const auto resolved = ov_mdns_test::of_kind<ServiceResolved>(ov_mdns_test::collect(
            *browser, *stream, ov_mdns_test::at_least<ServiceResolved>(1), 5000ms));
        ASSERT_EQ(resolved.size(), 1u);
        EXPECT_EQ(resolved[0].instance_name, "ZC Device._zu-command-api._tcp.local.");
        EXPECT_EQ(resolved[0].port, 4500);
        ASSERT_FALSE(resolved[0].addresses.empty());
        EXPECT_TRUE(resolved[0].addresses[0].same_ip(*Address::parse("127.0.0.1")));
    }
}

TEST(ZeroconfInterop, ZeroconfResolvesOurResponder) {
    auto responder = Responder::create();
    ASSERT_TRUE(responder) << responder.error();
    ServiceInstance device;
    device.instance_name = "Our Device";
    device.host_name = "our-device.local.";
    device.port = 4600;
    device.addresses = {*Address::parse("127.0.0.1")};
    ASSERT_TRUE(responder->add(device));

    Peer peer({"browse", "15", "1"});
    ASSERT_TRUE(peer.started());
    std::optional<std::string> line;
    while ((line = peer.line(20s)) && line->rfind("resolved ", 0) != 0) {
    }
    ASSERT_TRUE(line) << "zeroconf resolved nothing";
    EXPECT_EQ(*line, "resolved Our Device._zu-command-api._tcp.local.|4600|127.0.0.1");
}

// The lines the peer's `ask` prints before "done", or before `limit` passes.
std::vector<std::string> ask_lines(Peer &peer, std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    std::optional<std::string> line;
    while ((line = peer.line(limit)) && *line != "done") lines.push_back(*line);
    if (!line) lines.push_back("(no done)");
    return lines;
}

// RFC 6762 sections 6.1 and 7.1 as zeroconf's stack sees them: a question for
// the family an IPv4-only device lacks is answered at once with an NSEC, and a
// query listing the device's PTR as known is not answered.
TEST(ZeroconfInterop, ZeroconfHearsNsecAndOurResponderHonoursItsKnownAnswers) {
    ResponderOptions options;
    options.announcements = 0;  // what the peer hears is answers only
    auto responder = Responder::create(options);
    ASSERT_TRUE(responder) << responder.error();
    ServiceInstance device;
    device.instance_name = "Four";
    device.host_name = "four.local.";
    device.port = 4601;
    device.addresses = {*Address::parse("127.0.0.1")};
    ASSERT_TRUE(responder->add(device));
    const std::string instance = "Four._zu-command-api._tcp.local.";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"four.local.", "AAAA", "1"}, {"record NSEC four.local. A"}},
        {{std::string(kDeviceServiceType), "PTR", "1"},
         {"record PTR _zu-command-api._tcp.local.", "record SRV " + instance, "record TXT " + instance,
          "record A four.local.", "record NSEC four.local. A"}},
        {{std::string(kDeviceServiceType), "PTR", "1", instance}, {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"ask"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.size() > 4 ? "known PTR" : args[1] + " " + args[2]);
        Peer peer(args);
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(ask_lines(peer, 10s), c.lines);
    }
}

}  // namespace
}  // namespace ov_mdns
