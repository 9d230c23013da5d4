// A started device simulator and plain loopback TCP connections to its
// devices, opened into client Devices without discovery.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "ov_device_sim/device_sim.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/firmware.hpp"

namespace ov_sdk_client {
// Failed expectations show errors in their debug form.
inline void PrintTo(const Error &error, std::ostream *out) { *out << error.debug(); }
}  // namespace ov_sdk_client

namespace ov_test {

using namespace std::chrono_literals;
namespace sim = ov_device_sim;
namespace client = ov_sdk_client;

inline constexpr client::Duration kTimeout = client::Duration::from_millis(3000);

// A firmware update observer that takes nothing in.
class NullCallbacks : public client::FirmwareUpdateCallbacks {
public:
    void update_started(std::uint64_t) override {}
    void update_progress(std::uint64_t) override {}
    void start_finalizing() override {}
    void update_finished(client::FirmwareUpdateResult) override {}
};

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(simulator.start()); }

    std::size_t add(sim::DeviceSpec spec = {}) {
        auto index = simulator.add_device(std::move(spec));
        EXPECT_TRUE(index) << index.error();
        return index.value_or(0);
    }

    client::TcpStream connect(std::size_t device) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(simulator.port(device));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa), 0);
        return client::TcpStream(fd);
    }

    client::SocketAddress address(std::size_t device) {
        client::IpAddress ip;
        ip.bytes = {127, 0, 0, 1};
        return client::SocketAddress(ip, simulator.port(device));
    }

    std::expected<client::Device, client::Error> create(std::size_t device,
                                                         client::Duration timeout = kTimeout) {
        return client::Device::create(address(device), connect(device), timeout);
    }

    // A device that must open; the test stops at once otherwise.
    client::Device open(std::size_t device, client::Duration timeout = kTimeout) {
        auto opened = create(device, timeout);
        if (!opened) ADD_FAILURE() << opened.error().debug();
        return std::move(opened).value();
    }

    std::size_t request_count(std::size_t device) { return simulator.requests(device).size(); }

    sim::Simulator simulator{sim::FleetSpec{}};
};

// The stream timeouts of a device's connection, read under its lock.
inline std::pair<std::optional<client::Duration>, std::optional<client::Duration>> timeouts(
    const client::Device &device) {
    auto guard = device.connection()->lock();
    EXPECT_TRUE(guard);
    return {(*guard)->stream.read_timeout().value(), (*guard)->stream.write_timeout().value()};
}

inline client::Error error(client::Error::Kind kind, std::string text = {}) {
    return {kind, std::move(text)};
}

// The error of a result, absent on success.
template <class T>
std::optional<client::Error> failure(const std::expected<T, client::Error> &result) {
    if (result) return std::nullopt;
    return result.error();
}

}  // namespace ov_test
