// The queue that opens a scan's instances: a burst of slow instances
// arriving while the queue waits for work is opened side by side, and the
// devices come out in the order they were opened. Slow instances are peers
// that accept and never answer: the opening waits on the network, as it
// does for a silent device.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "connect_queue.hpp"
#include "tcp_connect.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "retry_gate.hpp"

namespace ov_sdk_client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback listener that accepts (through its backlog) and never answers.
class SilentPeer {
public:
    SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd_, 128) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &length) == 0)
            port_ = ntohs(sa.sin_port);
    }
    ~SilentPeer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // Connects and waits `wait` for an answer that never comes, as opening
    // a silent device does.
    void wait_for_nothing(Clock::duration wait) const {
        IpAddress loopback;
        loopback.bytes = {127, 0, 0, 1};
        const SocketAddress address(loopback, port_);
        const auto connected = detail::connect_first(std::span(&address, 1), Duration::from_millis(3000));
        ASSERT_TRUE(connected.has_value());
        TcpStream stream(connected->fd);
        std::uint8_t byte = 0;
        EXPECT_LT(stream.read_some(std::span(&byte, 1), Clock::now() + wait), 0);
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

TEST(ConnectQueue, ABurstArrivingWhileTheQueueWaitsIsOpenedSideBySide) {
    constexpr std::uint16_t kQuick = 1;
    // Long beside the fixed cost of 32 real connects and fibers, which under
    // ThreadSanitizer on a busy machine came to 470 ms over a 100 ms wait.
    constexpr auto kSlow = 300ms;
    // Whether the waiting queue takes its first job before the rest of the
    // burst is added is up to the scheduler, so the burst comes several
    // times.
    for (int round = 0; round < 8; ++round) {
        const SilentPeer silent;  // its backlog holds every connection of a round
        detail::ConnectQueue queue(
            [&](const ResolvedInstance &instance) -> std::optional<Device> {
                if (instance.port != kQuick) silent.wait_for_nothing(kSlow);
                return std::nullopt;
            },
            32);
        // One quick instance first: the queue is then waiting for more.
        queue.add(ResolvedInstance{{}, kQuick, {}});
        std::this_thread::sleep_for(50ms);

        const auto start = Clock::now();
        for (std::uint16_t port = 2; port < 2 + 32; ++port) queue.add(ResolvedInstance{{}, port, {}});
        (void)queue.finish();
        // Side by side: one round of kSlow; the waiting queue alone would
        // take 32.
        ASSERT_LT(Clock::now() - start, 4 * kSlow) << "round " << round;
    }
}

// Two devices of equal EAN and serial number (one device reached under two
// addresses, say): the one whose first request went out first comes first,
// though its instance was added second, as the first took longer to connect.
TEST(ConnectQueue, DevicesComeOutInTheOrderTheirFirstRequestsWentOut) {
    ov_device_sim::Simulator simulator{ov_device_sim::FleetSpec{}};
    ASSERT_TRUE(simulator.start());
    const std::size_t slow = simulator.add_device({}).value();
    const std::size_t quick = simulator.add_device({}).value();
    IpAddress loopback;
    loopback.bytes = {127, 0, 0, 1};
    const SilentPeer silent;
    detail::ConnectQueue queue(
        [&](const ResolvedInstance &instance) -> std::optional<Device> {
            if (instance.port == simulator.port(slow)) silent.wait_for_nothing(300ms);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(instance.port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) return std::nullopt;
            auto device = Device::create(SocketAddress(loopback, instance.port), TcpStream(fd),
                                         Duration::from_millis(3000), nullptr);
            if (!device) return std::nullopt;
            return std::move(*device);
        },
        32);
    queue.add(ResolvedInstance{{loopback}, simulator.port(slow), {}});
    queue.add(ResolvedInstance{{loopback}, simulator.port(quick), {}});
    const auto devices = queue.finish();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].get_serial_number(), devices[1].get_serial_number());
    EXPECT_EQ(devices[0].address().port(), simulator.port(quick));
    EXPECT_EQ(devices[1].address().port(), simulator.port(slow));
    EXPECT_LT(devices[0].open_order(), devices[1].open_order());
}

// An instance that has not opened is tried again only for new records, and
// then at most once a second; one that opened, on every resolution.
TEST(RetryGate, AnInstanceThatDidNotOpenIsRetriedOnlyForNewRecordsAtMostOnceASecond) {
    detail::RetryGate gate;
    const auto t0 = Clock::now();
    IpAddress a, b;
    a.bytes = {127, 0, 0, 1};
    b.bytes = {127, 0, 0, 2};
    const ResolvedInstance first{{a}, 4000, "ghost"}, more{{a, b}, 4000, "ghost"}, moved{{a, b}, 4001, "ghost"};
    const struct {
        const char *what;
        const ResolvedInstance &records;
        Clock::duration at;
        bool admitted;
    } steps[] = {
        {"first resolution", first, 0ms, true},
        {"same records again", first, 2s, false},
        {"new address too soon", more, 500ms, false},
        {"new address a second after the attempt", more, 1100ms, true},
        {"those records again", more, 5s, false},
        {"new port within the second", moved, 1900ms, false},
        {"new port later", moved, 2200ms, true},
    };
    for (const auto &step : steps) EXPECT_EQ(gate.admit("ghost", step.records, t0 + step.at), step.admitted) << step.what;
    EXPECT_TRUE(gate.admit("other", first, t0)) << "another instance";

    gate.opened("ghost");
    EXPECT_TRUE(gate.admit("ghost", moved, t0 + 2300ms)) << "opened, same records";
}

}  // namespace
}  // namespace ov_sdk_client
