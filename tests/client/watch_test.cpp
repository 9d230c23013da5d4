// The watcher end to end against simulated devices inside the suite's private
// network namespace: devices given by address and found by announcement,
// each change the simulator can make seen as its event within a bounded
// time, a device that stops answering, and one that hangs delaying only
// itself.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "ov_sdk_client/watch.hpp"

namespace {

using namespace std::chrono_literals;
namespace sim = ov_device_sim;
namespace client = ov_sdk_client;
using client::WatchChange;
using client::WatchEvent;
using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::EthRole;

constexpr auto kInterval = 100ms;
constexpr auto kTcpTimeout = 300ms;
// Bound on seeing a change: a few polls, and for announcements the browser's
// query schedule and the one second a goodbye waits before it withdraws.
constexpr auto kSoon = 5s;

client::Duration millis(std::chrono::milliseconds ms) {
    return client::Duration::from_millis(static_cast<std::uint64_t>(ms.count()));
}

// Every event the observer saw, waited for from the test's thread.
class EventLog {
public:
    client::WatchObserver observer() {
        return [this](const WatchEvent &event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            taken_.push_back(false);
            added_.notify_all();
        };
    }

    // The first event not yet taken that matches, within `limit`; taken now.
    std::optional<WatchEvent> wait(const std::function<bool(const WatchEvent &)> &match,
                                   std::chrono::milliseconds limit = kSoon) {
        std::unique_lock lock(mutex_);
        std::optional<WatchEvent> found;
        added_.wait_for(lock, limit, [&] {
            for (std::size_t i = 0; i < events_.size(); ++i)
                if (!taken_[i] && match(events_[i])) {
                    found = events_[i];
                    taken_[i] = true;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::optional<WatchEvent> wait(WatchChange change, std::uint64_t serial) {
        return wait([=](const WatchEvent &e) { return e.change == change && e.after.serial_number == serial; });
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<WatchEvent> events_;
    std::vector<bool> taken_;
};

class WatchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(simulator.start()); }

    std::size_t add(std::uint64_t serial) {
        sim::DeviceSpec spec;
        spec.serial_number = serial;
        auto index = simulator.add_device(std::move(spec));
        EXPECT_TRUE(index) << index.error();
        return index.value_or(0);
    }

    client::WatchOptions by_address(std::initializer_list<std::size_t> devices) {
        client::WatchOptions options;
        options.browse = false;
        options.interval = millis(kInterval);
        options.tcp_timeout = millis(kTcpTimeout);
        for (std::size_t d : devices) options.addresses.push_back({"127.0.0.1", simulator.port(d)});
        return options;
    }

    client::Watcher start(client::WatchOptions options) {
        auto watcher = client::Watcher::start(std::move(options), log.observer());
        EXPECT_TRUE(watcher) << watcher.error().debug();
        return std::move(watcher).value();
    }

    sim::Simulator simulator{sim::FleetSpec{}};
    EventLog log;
};

// Each change the simulator makes to a watched device, and the event it must
// give with the value it carries.
TEST_F(WatchTest, EachChangeGivesItsEventWithTheNewValue) {
    const std::size_t device = add(1234567);
    auto watcher = start(by_address({device}));
    const auto appeared = log.wait(WatchChange::Appeared, 1234567);
    ASSERT_TRUE(appeared);
    EXPECT_EQ(appeared->after.interfaces.size(), 2u);
    EXPECT_EQ(appeared->after.name, "Nembra Simulated Device");

    struct Case {
        const char *what;
        std::function<void(sim::DeviceSpec &)> change;
        WatchChange expected;
        std::function<bool(const client::WatchedDevice &)> holds;
    };
    using namespace sim::link_mode;
    const std::vector<Case> cases{
        {"link down", [](auto &s) { s.interfaces[1].link_state = 0; }, WatchChange::Link,
         [](const auto &d) { return d.interfaces[1].link_state == EthLinkState::Down; }},
        {"link up", [](auto &s) { s.interfaces[1].link_state = 1; }, WatchChange::Link,
         [](const auto &d) { return d.interfaces[1].link_state == EthLinkState::Up; }},
        {"speed", [](auto &s) { s.interfaces[0].link_mode = kMbit10 | kHalfDuplex | kLeader; }, WatchChange::Speed,
         [](const auto &d) { return d.interfaces[0].speed == EthLinkSpeed::Mbit10HalfDuplex; }},
        {"role", [](auto &s) { s.interfaces[0].link_mode = kMbit10 | kHalfDuplex | kFollower; }, WatchChange::Role,
         [](const auto &d) { return d.interfaces[0].role == EthRole::Follower; }},
        {"nickname", [](auto &s) { s.nickname = "bench 3"; }, WatchChange::Nickname,
         [](const auto &d) { return d.nickname == "bench 3"; }},
        {"firmware", [](auto &s) { s.firmware_version = "1.5.0"; }, WatchChange::FirmwareVersion,
         [](const auto &d) { return d.firmware_version == "1.5.0"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        simulator.edit(device, c.change);
        const auto seen = log.wait(c.expected, 1234567);
        ASSERT_TRUE(seen);
        EXPECT_TRUE(c.holds(seen->after));
        EXPECT_FALSE(c.holds(seen->before));
    }
    // The state model reads what the last event said.
    const auto devices = watcher.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].nickname, "bench 3");
    EXPECT_EQ(devices[0].firmware_version, "1.5.0");
}

// A device that stops answering is unreachable, within about one TCP timeout
// and poll, and back when it answers again; a second device that hangs
// meanwhile does not delay the first one's events.
TEST_F(WatchTest, SilentDeviceIsUnreachableAndBackWithoutDelayingAnother) {
    const std::size_t hanging = add(1000001);
    const std::size_t healthy = add(1000002);
    auto watcher = start(by_address({hanging, healthy}));
    ASSERT_TRUE(log.wait(WatchChange::Appeared, 1000001));
    ASSERT_TRUE(log.wait([](const auto &e) { return e.after.serial_number == 1000002; }));

    simulator.add_fault(hanging, sim::Fault::silent(sim::kAnyCommand));
    const auto unreachable = log.wait(WatchChange::Unreachable, 1000001);
    ASSERT_TRUE(unreachable);
    EXPECT_FALSE(unreachable->after.reachable);
    ASSERT_TRUE(unreachable->after.error);

    // While the other one hangs (each attempt held for a TCP timeout), a
    // change of this one is seen within a few of its own polls.
    simulator.edit(healthy, [](auto &s) { s.interfaces[0].link_state = 0; });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(log.wait(
        [](const auto &e) { return e.change == WatchChange::Link && e.after.serial_number == 1000002; },
        kInterval * 5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kInterval * 5);

    simulator.clear_faults(hanging);
    const auto back = log.wait(WatchChange::Back, 1000001);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->after.reachable);
}

// A device whose server closes is unreachable, and back once it serves again.
TEST_F(WatchTest, StoppedDeviceIsUnreachableUntilRestarted) {
    const std::size_t device = add(1000003);
    auto watcher = start(by_address({device}));
    ASSERT_TRUE(log.wait(WatchChange::Appeared, 1000003));
    ASSERT_TRUE(simulator.stop_device(device));
    ASSERT_TRUE(log.wait(WatchChange::Unreachable, 1000003));
    ASSERT_TRUE(simulator.restart_device(device));
    ASSERT_TRUE(log.wait(WatchChange::Back, 1000003));
}

// Announced devices appear without being named; their goodbyes make them
// leave, and announcing them again brings them back as new.
TEST_F(WatchTest, AnnouncedDevicesAppearAndLeave) {
    add(2000001);
    add(2000002);
    client::WatchOptions options;
    options.interval = millis(kInterval);
    options.tcp_timeout = millis(kTcpTimeout);
    auto watcher = start(options);
    std::optional<sim::Announcer> announcer;
    const auto announce = [&] {
        auto started = sim::Announcer::start(simulator);
        ASSERT_TRUE(started) << started.error();
        announcer.emplace(std::move(*started));
    };
    announce();
    for (std::uint64_t serial : {2000001u, 2000002u}) ASSERT_TRUE(log.wait(WatchChange::Appeared, serial)) << serial;
    EXPECT_EQ(watcher.devices().size(), 2u);

    announcer.reset();  // goodbyes
    for (std::uint64_t serial : {2000001u, 2000002u}) ASSERT_TRUE(log.wait(WatchChange::Left, serial)) << serial;
    EXPECT_TRUE(watcher.devices().empty());

    announce();
    for (std::uint64_t serial : {2000001u, 2000002u}) ASSERT_TRUE(log.wait(WatchChange::Appeared, serial)) << serial;
}

// Stopping returns within about one TCP timeout even while a device hangs,
// and a watcher can be stopped twice.
TEST_F(WatchTest, StopIsPromptWhileADeviceHangs) {
    const std::size_t device = add(1000004);
    auto watcher = start(by_address({device}));
    ASSERT_TRUE(log.wait(WatchChange::Appeared, 1000004));
    simulator.add_fault(device, sim::Fault::silent(sim::kAnyCommand));
    std::this_thread::sleep_for(kInterval * 2);
    const auto start = std::chrono::steady_clock::now();
    watcher.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kTcpTimeout * 3);
    watcher.stop();
}

}  // namespace
