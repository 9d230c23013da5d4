// Announced instances that never become devices (an address that drops
// connection attempts, devices that accept and never answer) cost a scan
// about one TCP timeout together, whatever their number.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ov_mdns/responder.hpp"
#include "ov_sdk_client/host_port.hpp"
#include "scan/scan_fixture.hpp"

namespace ov_scan_test {
namespace {

constexpr auto kShortTimeout = 300ms;

// A loopback listener whose accept queue is full and never drained: the
// kernel drops further connection attempts without an answer, as a host
// behind a filtering firewall does.
class DroppingPort {
public:
    // On a loopback address of its own, a port another socket holds on
    // 127.0.0.1 can be taken too.
    explicit DroppingPort(const char *address = "127.0.0.1", std::uint16_t port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        socklen_t size = sizeof sa;
        if (::bind(listener_, reinterpret_cast<const sockaddr *>(&sa), size) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &size) != 0 ||
            ::listen(listener_, 0) != 0)
            ADD_FAILURE() << "cannot set up a listener";
        port_ = ntohs(sa.sin_port);
        for (int &filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
        }
    }
    ~DroppingPort() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    DroppingPort(const DroppingPort &) = delete;
    DroppingPort &operator=(const DroppingPort &) = delete;

    std::uint16_t port() const { return port_; }

    // Whether a connection attempt is still pending after `wait`.
    bool drops(std::chrono::milliseconds wait) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
        pollfd p{fd, POLLOUT, 0};
        const bool pending = ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
        ::close(fd);
        return pending;
    }

private:
    int listener_ = -1;
    int fillers_[3] = {-1, -1, -1};
    std::uint16_t port_ = 0;
};

class BadInstancesTest : public ScanFixture {
protected:
    BadInstancesTest() { client.options.tcp_timeout = millis(kShortTimeout); }
};

TEST_F(BadInstancesTest, AnAddressThatDropsConnectionAttemptsCostsOneTimeout) {
    const DroppingPort dropping;
    ASSERT_TRUE(dropping.drops(200ms));
    add(device(1, 100));
    auto spec = device(2, 200);
    spec.announce.port_override = dropping.port();
    add(spec);
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{1, 100}}));
    EXPECT_EQ(result.output, "Failed to connect to device NetworkError\n");
    EXPECT_LT(result.elapsed, kBrowse + 4 * kShortTimeout);
}

// An instance listing several addresses that drop connection attempts
// before the one where the device is: the addresses are tried side by side,
// so the device opens at once instead of after one timeout per address.
TEST_F(BadInstancesTest, TheAddressesOfOneInstanceAreTriedSideBySide) {
    const auto d = add(device(1, 100));
    const std::uint16_t port = simulator.port(d);
    std::vector<std::unique_ptr<DroppingPort>> dropping;
    client::ResolvedInstance instance;
    instance.port = port;
    for (const char *address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        dropping.push_back(std::make_unique<DroppingPort>(address, port));
        client::IpAddress ip;
        ::inet_pton(AF_INET, address, ip.bytes.data());
        instance.addresses.push_back(ip);
    }
    client::IpAddress device_address;
    device_address.bytes = {127, 0, 0, 1};
    instance.addresses.push_back(device_address);

    const auto start = Clock::now();
    const auto opened = client.connect_device(instance);
    ASSERT_TRUE(opened) << opened.error().debug();
    EXPECT_EQ(opened->get_serial_number(), 100u);
    // One after another: four timeouts (1.2 s) before the device's address.
    EXPECT_LT(Clock::now() - start, 2 * kShortTimeout);

    // None answers: one timeout for them all.
    instance.addresses.pop_back();
    const auto again = Clock::now();
    EXPECT_EQ(client.connect_device(instance), std::unexpected(client::Error{client::Error::Kind::NetworkError, {}}));
    EXPECT_LT(Clock::now() - again, 2 * kShortTimeout);
}

// A port on every loopback address that takes each connection and closes it
// at once, so no device opens there; it counts the connections.
class ClosingPort {
public:
    ClosingPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof sa;
        if (::bind(listener_, reinterpret_cast<const sockaddr *>(&sa), size) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &size) != 0 ||
            ::listen(listener_, 64) != 0)
            ADD_FAILURE() << "cannot set up a listener";
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                ++accepted_;
                ::close(fd);
            }
        });
    }
    ~ClosingPort() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    ClosingPort(const ClosingPort &) = delete;
    ClosingPort &operator=(const ClosingPort &) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A peer announcing an instance that never opens, again and again with one
// more address each time: the scan tries it once for its first records and
// at most once a second after that, not once per announcement.
TEST_F(BadInstancesTest, AnInstanceThatDidNotOpenIsNotTriedOnEveryAnnouncement) {
    const ClosingPort closing;
    auto responder = ov_mdns::Responder::create();
    ASSERT_TRUE(responder) << responder.error();
    std::atomic<bool> done{false};
    std::atomic<int> announced{0};
    std::thread peer([&] {
        ov_mdns::ServiceInstance ghost;
        ghost.instance_name = "Ghost";
        ghost.host_name = "ghost.local.";
        ghost.port = closing.port();
        for (std::uint8_t i = 1; i <= 40 && !done; ++i) {
            ghost.addresses.push_back(ov_mdns::Address::v4({127, 0, 1, i}));
            responder->remove("Ghost");
            if (responder->add(ghost)) ++announced;
            std::this_thread::sleep_for(40ms);
        }
    });
    const auto result = scan(1500ms);
    done = true;
    peer.join();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    EXPECT_GE(announced.load(), 10);
    // The first records, then at most one retry a second in a 1.5 s scan.
    EXPECT_LE(closing.accepted(), 3) << announced.load() << " announcements";
}

TEST_F(BadInstancesTest, ManySilentDevicesAreOpenedSideBySide) {
    constexpr int kSilent = 40;
    for (int i = 0; i < kSilent; ++i) {
        auto spec = device(9, 900 + static_cast<std::uint64_t>(i));
        spec.faults = {sim::Fault::silent(sim::command::kGetVersion)};
        add(spec);
    }
    add(device(1, 100));
    announce();

    const auto result = scan();
    ASSERT_TRUE(result.devices) << result.devices.error().debug();
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(identities(*result.devices), (std::vector<Id>{{1, 100}}));
    std::string expected;
    for (int i = 0; i < kSilent; ++i)
        expected += "Failed to connect to device TcpStreamReadError(\"Failed to read packet header\")\n";
    EXPECT_EQ(result.output, expected);
    // One after another they would take 40 timeouts (12 s); side by side
    // two rounds of 32, with room for a slow, sanitized build.
    EXPECT_LT(result.elapsed, kBrowse + 10 * kShortTimeout);
}

TEST_F(BadInstancesTest, ManySilentAddressesGivenAtOnceAreOpenedSideBySide) {
    // A list of addresses reaches the opening threads all at once, not one
    // by one as a browse resolves them.
    constexpr int kSilent = 64;
    for (int i = 0; i < kSilent; ++i) {
        auto spec = device(9, 900 + static_cast<std::uint64_t>(i));
        spec.faults = {sim::Fault::silent(sim::command::kGetVersion)};
        add(spec);
    }
    std::vector<client::HostPort> addresses;
    for (int i = 0; i < kSilent; ++i)
        addresses.push_back({"127.0.0.1", simulator.port(static_cast<std::size_t>(i))});

    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const auto devices = client.open_addresses(addresses);
    const auto elapsed = Clock::now() - start;
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(devices) << devices.error().debug();
    EXPECT_TRUE(devices->empty());
    // Two rounds of 32 side by side; a handful of threads would take ten
    // or more rounds.
    EXPECT_LT(elapsed, 6 * kShortTimeout);
}

}  // namespace
}  // namespace ov_scan_test
