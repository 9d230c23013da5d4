// Devices coming and going: restart on the same port, stopping with open
// and busy connections, many simultaneous connections, the connection cap,
// running out of descriptors, and what an announcement of each device would
// carry.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "ov_device_sim/device_sim.hpp"
#include "wire_client.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;
namespace command = ov_device_sim::command;

// A bare four-byte header with no payload: the command code fills the first two bytes, low byte
// first, and the last two bytes hold a payload length of zero, the same layout read_answer uses to
// find lengths.
const std::vector<std::uint8_t> kGetVersion = {command::kGetVersion, 0, 0, 0};

// Returns the version from a six-byte answer: a four-byte header, then two version bytes read low
// byte first. For example, {2,0,2,0,1,0} gives 1. A failed send, a short read, or a first byte
// other than 2 gives 0xFFFF, which can never match the versions 1 and 2 these tests expect.
std::uint16_t version_answered(WireClient &client) {
    if (!client.send_bytes(kGetVersion)) {
        return 0xFFFF;
    }
    auto answer = client.read_bytes(6);
    return answer.size() == 6 && answer[0] == 2 ? static_cast<std::uint16_t>(answer[4] | (answer[5] << 8)) : 0xFFFF;
}

// Builds a fleet of `count` devices with default settings. If make_fleet refuses, value() throws,
// so the test stops at this point.
sim::FleetSpec fleet_of(std::size_t count) {
    sim::FleetFlags flags;
    flags.devices = count;
    return sim::make_fleet(flags).value();
}

TEST(Lifecycle, RestartedDeviceComesBackOnTheSamePort) {
    sim::Simulator simulator(fleet_of(2));
    ASSERT_TRUE(simulator.start());
    // A port of 0 would mean device 0 has no listener.
    const std::uint16_t port = simulator.port(0);
    ASSERT_NE(port, 0);
    // Each device listens on a port of its own, so stopping one must leave the other reachable.
    EXPECT_NE(simulator.port(1), port);

    WireClient before(port);
    ASSERT_EQ(version_answered(before), 2);
    simulator.edit(0, [](sim::DeviceSpec &spec) { spec.nickname = "kept"; });

    ASSERT_TRUE(simulator.stop_device(0));
    EXPECT_FALSE(simulator.running(0));
    EXPECT_TRUE(before.peer_closed()) << "stopping closes the device's connections";
    // A new connection to the same port has to be refused, so the listener is closed as well as
    // the open connections.
    EXPECT_FALSE(WireClient(port).connected()) << "and its listener";
    WireClient other(simulator.port(1));
    EXPECT_EQ(version_answered(other), 2) << "other devices carry on";

    // The copy already holds the "kept" nickname from the edit, so only the protocol version
    // differs in the restart.
    sim::DeviceSpec newer = simulator.spec(0);
    newer.protocol_version = 1;
    ASSERT_TRUE(simulator.restart_device(0, newer));
    EXPECT_TRUE(simulator.running(0));
    // The restarted device binds the same port again rather than a new one.
    EXPECT_EQ(simulator.port(0), port);
    WireClient after(port);
    EXPECT_EQ(version_answered(after), 1);
    EXPECT_EQ(simulator.spec(0).nickname, "kept");

    // A running device restarts in one step and drops its connections.
    ASSERT_TRUE(simulator.restart_device(0));
    // The one-argument restart keeps the current spec, so the next connection still answers
    // version 1.
    EXPECT_TRUE(after.peer_closed());
    WireClient again(port);
    EXPECT_EQ(version_answered(again), 1);
}

TEST(Lifecycle, StopEndsBusyAndIdleConnections) {
    // Held by pointer so the simulator can be destroyed at a chosen point while the clients still
    // hold their sockets.
    auto simulator = std::make_unique<sim::Simulator>(fleet_of(3));
    ASSERT_TRUE(simulator->start());
    // Device 0 holds its answer far longer than any wait in this test, device 1 never answers, and
    // device 2 answers normally and then sits idle.
    simulator->add_fault(0, sim::Fault::delay(command::kGetVersion, 60'000));
    simulator->add_fault(1, sim::Fault::silent(command::kGetVersion));
    std::vector<std::unique_ptr<WireClient>> clients;
    for (std::size_t device = 0; device < 3; ++device) {
        clients.push_back(std::make_unique<WireClient>(simulator->port(device)));
        ASSERT_TRUE(clients.back()->send_bytes(kGetVersion));
    }
    // These waits make sure stop meets connections that are in the middle of a request, not
    // requests still unread in the socket.
    ASSERT_TRUE(simulator->wait_for_requests(0, 1, kAnswerWait));
    ASSERT_TRUE(simulator->wait_for_requests(1, 1, kAnswerWait));
    simulator->stop();
    for (auto &client : clients) {
        EXPECT_TRUE(client->peer_closed());
    }
    // Destroys a simulator that is already stopped.
    simulator.reset();
}

TEST(Lifecycle, ClientResetReleasesAConnectionWaitingToAnswer) {
    sim::Simulator simulator(fleet_of(1));
    ASSERT_TRUE(simulator.start());
    simulator.add_fault(0, sim::Fault::delay(command::kGetVersion, 60'000));
    WireClient client(simulator.port(0));
    ASSERT_TRUE(client.send_bytes(kGetVersion));
    ASSERT_TRUE(simulator.wait_for_requests(0, 1, kAnswerWait));
    // The reset arrives while the device is still holding back its delayed answer. The device must
    // notice it and drop the connection anyway.
    client.reset();
    EXPECT_TRUE(simulator.wait_for_open_connections(0, 0, kAnswerWait));
}

// Each thread moves through every device once, because (device + t) % devices covers 0 to 7 for
// each t. So every device accepts exactly 8 connections and receives 8 × 8 × 20 = 1280 requests in
// all.
TEST(Lifecycle, ManyConnectionsAtOnce) {
    constexpr std::size_t devices = 8, threads = 8, rounds = 20;
    sim::Simulator simulator(fleet_of(devices));
    ASSERT_TRUE(simulator.start());
    // All workers share this counter, so it has to be atomic.
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t device = 0; device < devices; ++device) {
                WireClient client(simulator.port((device + t) % devices));
                for (std::size_t round = 0; round < rounds; ++round) {
                    if (version_answered(client) != 2) {
                        failures.fetch_add(1);
                    }
                }
                // These faults only delay identify requests, which these clients never send, so
                // answers stay correct while fault lists and request logs are read and changed
                // from several threads.
                if ((device + t) % 3 == 0) {
                    // Faults change while other threads are being served.
                    simulator.add_fault(device, sim::Fault::delay(command::kDeviceIdentify, 1).one_shot());
                    simulator.requests(device);
                }
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, 0);
    std::uint64_t total = 0;
    for (std::size_t device = 0; device < devices; ++device) {
        const auto activity = simulator.activity(device);
        total += activity.requests_received;
        EXPECT_EQ(activity.connections_accepted, threads);
        EXPECT_TRUE(simulator.wait_for_open_connections(device, 0, kAnswerWait));
    }
    EXPECT_EQ(total, devices * threads * rounds);
}

TEST(Lifecycle, ConnectionsBeyondTheCapAreClosed) {
    sim::FleetSpec fleet = fleet_of(1);
    fleet.max_connections_per_device = 2;
    sim::Simulator simulator(fleet);
    ASSERT_TRUE(simulator.start());
    WireClient first(simulator.port(0)), second(simulator.port(0));
    // Waiting until both connections are accepted ensures the third one really arrives over the
    // cap of 2.
    ASSERT_TRUE(simulator.wait_for_open_connections(0, 2, kAnswerWait));
    WireClient third(simulator.port(0));
    EXPECT_TRUE(third.peer_closed());
    // The connections already under the cap keep being served.
    EXPECT_EQ(version_answered(first), 2);
    EXPECT_EQ(version_answered(second), 2);
}

// Out of descriptors, a waiting connection cannot be taken: the listener
// rests instead of waking the loop over and over, and the connection is
// served once descriptors are free again.
TEST(Lifecycle, ConnectionWaitsOutALackOfDescriptors) {
    sim::Simulator simulator(fleet_of(1));
    ASSERT_TRUE(simulator.start());
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Lowering the soft limit to at most 256 lets the loop below exhaust it quickly.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    // Duplicates descriptors until dup fails at the lowered limit. The cap of 256 bounds the loop.
    for (int fd = dup(0); fd >= 0 && spare.size() < 256; fd = dup(0)) {
        spare.push_back(fd);
    }
    ASSERT_FALSE(spare.empty());
    // Leaves exactly one free descriptor, so the client gets its socket and the simulator has none
    // left for accept.
    close(spare.back());  // the client's socket takes the last descriptor
    spare.pop_back();

    // The connect still completes on the listener's queue even though the simulator cannot accept
    // it yet.
    WireClient client(simulator.port(0));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_bytes(kGetVersion));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(client.read_bytes(6, 400ms).empty()) << "no descriptor to accept with";
    getrusage(RUSAGE_SELF, &after);
    // Adds user time and system time together, seconds and microseconds.
    const auto cpu = [](const rusage &usage) {
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    // Less than 150ms of CPU over a 400ms wait means the listener stayed quiet instead of waking
    // the loop again and again.
    EXPECT_LT(cpu(after) - cpu(before), 150ms) << "the loop kept waking for a connection it cannot take";

    for (int fd : spare) {
        close(fd);
    }
    // Once descriptors are free again, the queued request gets its answer: code 2, length 2,
    // version 2.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(client.read_bytes(6), (std::vector<std::uint8_t>{2, 0, 2, 0, 2, 0}));
}

TEST(Lifecycle, AnnouncementCarriesAddressPortAndOptions) {
    sim::FleetSpec fleet = fleet_of(2);
    // The announced port is set apart from the real listening port. The checks at 211 and 212
    // expect the two to differ.
    fleet.devices[1].announce.port_override = 9;
    fleet.devices[1].announce.instance_name = "bench-b";
    sim::Simulator simulator(fleet);
    ASSERT_TRUE(simulator.start());
    // add_device returns the new device's index, or nothing if it fails.
    const auto added = simulator.add_device(sim::DeviceSpec{});
    ASSERT_TRUE(added);
    WireClient client(simulator.port(*added));
    EXPECT_EQ(version_answered(client), 2) << "devices added to a running fleet are served";

    const auto a = simulator.announcement(0);
    // With no name given, the instance name is built from the device's serial number. Device 0 has
    // serial 1000000, and the next device has the next serial.
    EXPECT_EQ(a.instance_name, "nembra-sim-1000000");
    EXPECT_EQ(a.address, "127.0.0.1");
    EXPECT_EQ(a.port, simulator.port(0));
    EXPECT_EQ(a.listening_port, simulator.port(0));
    EXPECT_EQ(a.serial_number, 1000000u);
    const auto b = simulator.announcement(1);
    EXPECT_EQ(b.instance_name, "bench-b");
    EXPECT_EQ(b.port, 9);
    EXPECT_EQ(b.listening_port, simulator.port(1));
    EXPECT_EQ(simulator.find_by_serial(1000001), 1u);
    // A serial that no device holds gives nullopt, not an index.
    EXPECT_EQ(simulator.find_by_serial(5), std::nullopt);
}

TEST(Lifecycle, BindFailureIsReportedAndNothingStaysBound) {
    sim::Simulator first(fleet_of(1));
    ASSERT_TRUE(first.start());
    sim::FleetSpec clash = fleet_of(2);
    // Device 1 asks for the port that the first simulator already holds, so binding it has to
    // fail.
    clash.devices[1].port = first.port(0);
    sim::Simulator second(clash);
    auto started = second.start();
    ASSERT_FALSE(started);
    // The error has to name the device that failed.
    EXPECT_NE(started.error().find("device 1"), std::string::npos) << started.error();
    // Device 0 could bind, but it must not be left running after the start fails.
    EXPECT_FALSE(second.running(0));
}

}  // namespace
}  // namespace ov_sim_test
