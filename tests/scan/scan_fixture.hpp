// A simulated fleet announced by mDNS and a Client in the same process, for
// scans end to end inside the test's private network namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "ov_sdk_client/client.hpp"

namespace ov_sdk_client {
// Failed expectations show errors in their debug form.
inline void PrintTo(const Error &error, std::ostream *out) { *out << error.debug(); }
}  // namespace ov_sdk_client

namespace ov_scan_test {

using namespace std::chrono_literals;
namespace sim = ov_device_sim;
namespace client = ov_sdk_client;
using Clock = std::chrono::steady_clock;
using DeviceList = std::vector<client::Device>;

// Short enough to keep the suites quick, long enough for a loaded machine to
// answer the browser's first query.
inline constexpr auto kBrowse = 400ms;
inline constexpr client::Duration kTcpTimeout = client::Duration::from_millis(3000);

inline client::Duration millis(std::chrono::milliseconds ms) {
    return client::Duration::from_millis(static_cast<std::uint64_t>(ms.count()));
}

// A plain TCP connection attempt; true when something accepted it.
inline bool accepts(const char *address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// A loopback port that is bound but never listens: connections to it are
// refused, and no other socket can take it while this one holds it.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sa;
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&sa), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &size) != 0)
            ADD_FAILURE() << "cannot reserve a loopback port";
        port_ = ntohs(sa.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct ScanResult {
    std::expected<DeviceList, client::Error> devices;
    std::string output;  // what the scan printed on standard output
    Clock::duration elapsed;
};

// One scan, with its standard output captured.
inline ScanResult scan(const client::Client &scanner, std::chrono::milliseconds browse) {
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    auto devices = scanner.scan_for_devices_with_timeout(millis(browse));
    const auto elapsed = Clock::now() - start;
    return {std::move(devices), testing::internal::GetCapturedStdout(), elapsed};
}

// (EAN, serial number) of each listed device, in list order.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> identities(const DeviceList &devices) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto &d : devices) out.emplace_back(d.get_ean(), d.get_serial_number());
    return out;
}

class ScanFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(simulator.start()); }

    std::size_t add(sim::DeviceSpec spec) {
        auto index = simulator.add_device(std::move(spec));
        EXPECT_TRUE(index) << index.error();
        return index.value_or(0);
    }

    // Announces every device added so far.
    void announce() {
        auto started = sim::Announcer::start(simulator);
        ASSERT_TRUE(started) << started.error();
        announcer.emplace(std::move(*started));
    }

    ScanResult scan(std::chrono::milliseconds browse = kBrowse) const {
        return ov_scan_test::scan(client, browse);
    }

    sim::Simulator simulator{sim::FleetSpec{}};
    std::optional<sim::Announcer> announcer;
    client::Client client{kTcpTimeout};
};

inline sim::DeviceSpec device(std::uint64_t ean, std::uint64_t serial_number) {
    sim::DeviceSpec spec;
    spec.ean = ean;
    spec.serial_number = serial_number;
    return spec;
}

}  // namespace ov_scan_test
