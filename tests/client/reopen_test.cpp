// A lost answer costs one request, not the device: a connection whose owed
// answer does not come within the drain window, or that the device closed
// (a device restarted with new firmware), is opened again to the same
// address for the next request, as long as the same device answers there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "closing_peer.hpp"
#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Kind = client::Error::Kind;
using Clock = std::chrono::steady_clock;
namespace cmd = sim::command;
using ReopenTest = SimFixture;

constexpr auto kShort = client::Duration::from_millis(300);

// An older firmware that never answers get-nickname: that one request fails,
// and every request after it is answered on a new connection.
TEST_F(ReopenTest, ASilentRequestCostsThatRequestOnly) {
    const auto d = add();
    const auto device = open(d, kShort);
    const auto interfaces = device.get_interfaces().value();
    simulator.add_fault(d, sim::Fault::silent(cmd::kDeviceGetNickname));
    const sim::DeviceSpec spec;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto accepted = simulator.activity(d).connections_accepted;
        EXPECT_EQ(failure(device.get_nickname()), error(Kind::TcpStreamReadError, "Failed to read packet header"));
        // Within the drain window, then one new connection.
        const auto start = Clock::now();
        EXPECT_EQ(device.get_pcb_revision(), spec.pcb_revision);
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_EQ(device.get_firmware_version(), spec.firmware_version);
        EXPECT_EQ(device.get_bootloader_version(), spec.bootloader_version);
        EXPECT_TRUE(interfaces[1].get_eth_config());
        EXPECT_EQ(simulator.activity(d).connections_accepted, accepted + 1);
    }
    // The old connections were closed, not left behind.
    EXPECT_TRUE(simulator.wait_for_open_connections(d, 1, 2s));
}

// An answer that comes after the drain window is never read: it went to the
// connection that was closed, and every later request gets its own answer.
TEST_F(ReopenTest, AnAnswerLaterThanTheDrainWindowIsNeverTakenForAnother) {
    sim::DeviceSpec spec;
    spec.interfaces[0].nickname = "port zero";
    spec.interfaces[1].nickname = "port one";
    const auto d = add(spec);
    const auto device = open(d, kShort);
    const auto interfaces = device.get_interfaces().value();
    // Past the request's own timeout and the next request's drain window.
    simulator.add_fault(d, sim::Fault::delay(cmd::kInterfaceGetNickname, 900).one_shot());
    EXPECT_EQ(failure(interfaces[0].get_nickname()),
              error(Kind::TcpStreamReadError, "Failed to read packet header"));
    EXPECT_EQ(interfaces[1].get_nickname(), "port one");
    // The late answer ("port zero") has been sent by now, to the old
    // connection.
    std::this_thread::sleep_for(700ms);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(interfaces[1].get_nickname(), "port one");
        EXPECT_EQ(device.get_name(), spec.name);
        EXPECT_EQ(interfaces[0].get_nickname(), "port zero");
    }
}

// A device that closed its connection, or restarted on the same port, is
// reached again by the next request, with no answer owed.
TEST_F(ReopenTest, ADeviceThatClosedOrRestartedIsReachedByTheNextRequest) {
    const auto d = add();
    const auto device = open(d);
    const auto interface = device.get_interfaces().value().at(0);
    simulator.add_fault(d, sim::Fault::close(cmd::kDeviceGetName).one_shot());
    EXPECT_EQ(failure(device.get_name()), error(Kind::TcpStreamReadError, "Failed to read packet header"));
    EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);

    const auto port = simulator.port(d);
    ASSERT_TRUE(simulator.restart_device(d));
    ASSERT_EQ(simulator.port(d), port);
    const auto start = Clock::now();
    EXPECT_EQ(device.get_firmware_version(), sim::DeviceSpec{}.firmware_version);
    EXPECT_LT(Clock::now() - start, 1s);
    // Through an interface of the device as well.
    ASSERT_TRUE(simulator.restart_device(d));
    EXPECT_TRUE(interface.get_status());
    EXPECT_EQ(simulator.activity(d).connections_open, 1u);
}

// A request sent straight after an answer, on a stream the device ended
// right after that answer, never reached the device: it goes out again on a
// new connection instead of failing.
TEST_F(ReopenTest, ARequestThatMetAStreamAlreadyEndedGoesOutAgain) {
    const auto d = add();
    ClosingPeer peer(simulator.port(d), cmd::kDeviceGetName);
    std::atomic<int> reopened{0};
    auto observer = std::make_shared<const client::Observer>([&](const client::Event &event) {
        if (const auto *c = std::get_if<client::ConnectionEvent>(&event);
            c && c->kind == client::ConnectionEvent::Kind::Reopened)
            ++reopened;
    });
    client::IpAddress ip;
    ip.bytes = {127, 0, 0, 1};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(peer.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa), 0);
    auto device = client::Device::create(client::SocketAddress(ip, peer.port()), client::TcpStream(fd), kTimeout,
                                         observer);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->get_name(), sim::DeviceSpec{}.name);
    ASSERT_TRUE(peer.wait_ended());
    EXPECT_EQ(device->get_firmware_version(), sim::DeviceSpec{}.firmware_version);
    EXPECT_EQ(reopened.load(), 1);
    const auto requests = simulator.requests(d);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto &r) { return r.command == cmd::kGetFirmwareVersion; }),
              1);
}

// Another device on the address, or none, is an error as before; the next
// request tries once more, so the device is reached again once it is back.
TEST_F(ReopenTest, AnotherDeviceOrNoneIsAnError) {
    const auto d = add();
    const auto device = open(d, kShort);
    const client::Error cannot_send =
        error(Kind::TcpStreamWriteError, "Failed to send ov_sdk_client::device::Device::get_name::{{closure}} request");

    sim::DeviceSpec other;
    other.serial_number = 1000001;
    ASSERT_TRUE(simulator.restart_device(d, other));
    EXPECT_EQ(failure(device.get_name()), cannot_send);
    sim::DeviceSpec other_product;
    other_product.ean = 0x4012345678949;
    ASSERT_TRUE(simulator.restart_device(d, other_product));
    EXPECT_EQ(failure(device.get_name()), cannot_send);

    ASSERT_TRUE(simulator.stop_device(d));
    const auto start = Clock::now();
    EXPECT_EQ(failure(device.get_name()), cannot_send);
    EXPECT_LT(Clock::now() - start, 2s);

    ASSERT_TRUE(simulator.restart_device(d, sim::DeviceSpec{}));
    EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);
}

// A firmware update, then the device restarts into the new firmware: the
// next read shows the new version, and so does the protocol version the
// new firmware speaks.
TEST_F(ReopenTest, AFirmwareUpdateThenAReadOfTheNewVersion) {
    sim::DeviceSpec spec;
    spec.protocol_version = 1;
    const auto d = add(spec);
    const auto device = open(d);
    EXPECT_EQ(failure(device.get_nickname()), error(Kind::ApiNotAvailableInProtocolVersion));
    const std::vector<std::uint8_t> image(3000, 0x5a);
    NullCallbacks callbacks;
    ASSERT_TRUE(device.update_firmware_from_blob(image, callbacks));
    EXPECT_EQ(simulator.firmware_image(d), image);

    sim::DeviceSpec updated = simulator.spec(d);
    updated.firmware_version = "2.0.0";
    updated.protocol_version = 2;
    updated.nickname = "renewed";
    ASSERT_TRUE(simulator.restart_device(d, updated));
    EXPECT_EQ(device.get_firmware_version(), "2.0.0");
    EXPECT_EQ(device.get_nickname(), "renewed");
}

}  // namespace
}  // namespace ov_test
