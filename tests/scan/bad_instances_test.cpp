// Announced instances that never become devices (an address that drops
// connection attempts, devices that accept and never answer) cost a scan
// about one TCP timeout together, whatever their number.
#include <fcntl.h>
#include <poll.h>

#include <string>
#include <vector>

#include <fmt/format.h>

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
    DroppingPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
