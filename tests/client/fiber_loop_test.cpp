// The fiber loop under the streams of many devices: a parked read lets the
// other fibers run and wakes when its bytes arrive, deadlines end waits, a
// notify from another thread wakes sleepers, a descriptor number reused
// after close is watched afresh, and a stream opened on a fiber works on a
// plain thread afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber_loop.hpp"
#include "ov_sdk_client/tcp_stream.hpp"
#include "tcp_connect.hpp"

namespace ov_sdk_client {
namespace {

using namespace std::chrono_literals;
using detail::FiberLoop;
using Clock = FiberLoop::Clock;

struct Pair {
    int ours = -1, theirs = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair() {
        if (theirs >= 0) ::close(theirs);
    }
    void send(const std::string &text) const { ASSERT_EQ(::write(theirs, text.data(), text.size()), ssize_t(text.size())); }
};

std::string read_text(TcpStream &stream, std::size_t most, Clock::time_point deadline) {
    std::string out(most, '\0');
    const auto n = stream.read_some(std::span(reinterpret_cast<std::uint8_t *>(out.data()), most), deadline);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST(FiberLoop, AParkedReadLetsTheOthersRunAndWakesWithItsBytes) {
    auto loop = FiberLoop::create();
    ASSERT_TRUE(loop);
    Pair slow, quick;
    TcpStream slow_stream(slow.ours), quick_stream(quick.ours);
    std::vector<std::string> order;
    const auto deadline = Clock::now() + 5s;
    ASSERT_TRUE(loop->spawn([&] {
        order.push_back("slow waits");
        order.push_back("slow got " + read_text(slow_stream, 16, deadline));
    }));
    ASSERT_TRUE(loop->spawn([&] {
        order.push_back("quick sends");
        slow.send("late");
        quick.send("first");
        order.push_back("quick got " + read_text(quick_stream, 16, deadline));
    }));
    loop->run();
    // The slow fiber parked before the quick one ran, and was woken by bytes
    // sent after it parked; which of the two reads ends first is up to the
    // order the kernel reports them in.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "slow waits");
    EXPECT_EQ(order[1], "quick sends");
    EXPECT_EQ(std::set<std::string>(order.begin() + 2, order.end()),
              (std::set<std::string>{"quick got first", "slow got late"}));
}

TEST(FiberLoop, WaitsEndAtTheirDeadlinesAndAnotherThreadsNotifyWakesSleepers) {
    auto loop = FiberLoop::create();
    ASSERT_TRUE(loop);
    Pair silent;
    TcpStream stream(silent.ours);
    Clock::duration read_took{}, slept{};
    FiberLoop::Woken woken = FiberLoop::Woken::TimedOut;
    ASSERT_TRUE(loop->spawn([&] {
        const auto start = Clock::now();
        EXPECT_EQ(read_text(stream, 4, start + 100ms), "");
        read_took = Clock::now() - start;
    }));
    ASSERT_TRUE(loop->spawn([&] {
        const auto start = Clock::now();
        woken = loop->sleep_until(std::nullopt);
        slept = Clock::now() - start;
    }));
    std::thread notifier([&] {
        std::this_thread::sleep_for(200ms);
        loop->notify();
    });
    loop->run();
    notifier.join();
    EXPECT_GE(read_took, 100ms);
    EXPECT_LT(read_took, 1s);
    EXPECT_EQ(woken, FiberLoop::Woken::Interrupted);
    EXPECT_GE(slept, 150ms);
    EXPECT_LT(slept, 2s);
}

// A socket closed on a fiber and a new one given the same number: the new
// one is watched afresh, not taken for the old one already registered.
TEST(FiberLoop, ADescriptorNumberReusedAfterCloseIsWatchedAfresh) {
    auto loop = FiberLoop::create();
    ASSERT_TRUE(loop);
    std::string got;
    ASSERT_TRUE(loop->spawn([&] {
        int reused = -1;
        {
            Pair first;
            TcpStream stream(first.ours);
            first.send("a");
            EXPECT_EQ(read_text(stream, 1, Clock::now() + 1s), "a");
            reused = first.ours;
        }  // both ends closed, through the stream on this fiber
        Pair second;
        ASSERT_EQ(second.ours, reused) << "the kernel gives the lowest free number";
        TcpStream stream(second.ours);
        std::thread late([&] {
            std::this_thread::sleep_for(50ms);
            second.send("b");
        });
        got = read_text(stream, 1, Clock::now() + 2s);
        late.join();
    }));
    loop->run();
    EXPECT_EQ(got, "b");
}

// Opened on a fiber, used on a thread: the stream becomes blocking with the
// timeouts set while on the fiber.
TEST(FiberLoop, AStreamConnectedOnAFiberKeepsItsTimeoutsOnAPlainThread) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &length), 0);
    IpAddress loopback;
    loopback.bytes = {127, 0, 0, 1};
    const SocketAddress address(loopback, ntohs(sa.sin_port));

    auto loop = FiberLoop::create();
    ASSERT_TRUE(loop);
    std::optional<TcpStream> stream;
    ASSERT_TRUE(loop->spawn([&] {
        const auto connected = detail::connect_first(std::span(&address, 1), Duration::from_millis(1000));
        ASSERT_TRUE(connected.has_value());
        stream.emplace(detail::stream_of(*connected));
        ASSERT_TRUE(stream->set_read_timeout(Duration::from_millis(150)).has_value());
    }));
    loop->run();
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->read_timeout().value(), Duration::from_millis(150));
    // A blocking read with nothing sent ends at the socket's timeout, not
    // at once (still non-blocking) and not never (no timeout).
    const auto start = Clock::now();
    std::uint8_t byte = 0;
    EXPECT_LT(stream->read_some(std::span(&byte, 1)), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
    // As the socket now has it, in the kernel's ticks.
    const auto kept = stream->read_timeout().value();
    ASSERT_TRUE(kept.has_value());
    EXPECT_GE(kept->to_chrono(), 150ms);
    EXPECT_LT(kept->to_chrono(), 170ms);
    ::close(listener);
}

}  // namespace
}  // namespace ov_sdk_client
