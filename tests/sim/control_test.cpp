// Control lines against a running fleet: each line's effect on the device's
// live description or lifecycle, and the answers to lines that cannot be
// carried out.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/control.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "ov_device_sim/timeline.hpp"

namespace {

namespace sim = ov_device_sim;
using namespace sim::link_mode;

// Each test gets a fresh fleet with a single device, serial number 1234567, at index 0; the
// control lines below name it by that serial and the checks read it back by index.
class ControlTest : public testing::Test {
protected:
    void SetUp() override {
        sim::DeviceSpec spec;
        spec.serial_number = 1234567;
        // The device is added and then the fleet is started; a failure of either stops the test
        // before any line is applied.
        ASSERT_TRUE(simulator.add_device(spec));
        ASSERT_TRUE(simulator.start());
    }
    // The answer is "ok" for a line carried out, "error: ..." for one that is refused, and empty
    // for a blank or comment line, as the tests below expect.
    std::string apply(std::string_view line) { return sim::apply_control_line(simulator, nullptr, line); }
    void add_timeline(std::vector<sim::TimelineStep> steps) {
        // The lambda captures steps by reference and moves it into device 0's spec when the edit
        // runs, replacing any timeline the device had.
        simulator.edit(0, [&](sim::DeviceSpec &spec) { spec.timeline = std::move(steps); });
    }

    sim::Simulator simulator{sim::FleetSpec{}};
};

// The cases share one device and run in order, so each sees what the earlier ones left. After
// "speed ... 10 half" the mode is kMbit10|kHalfDuplex|kLeader, and "role ... follower" then
// changes only the role, giving kMbit10|kHalfDuplex|kFollower. A speed with no duplex word means
// full duplex and keeps the role. A nickname is the rest of the line with outer spaces trimmed and
// inner ones kept ("bench  3"), and no text at all clears it.
TEST_F(ControlTest, EachLineChangesWhatItNames) {
    struct Case {
        const char *line;
        std::function<bool(const sim::DeviceSpec &)> holds;
    };
    const std::vector<Case> cases{
        {"link 1234567 1 down", [](const auto &s) { return s.interfaces[1].link_state == 0; }},
        {"link 1234567 1 up", [](const auto &s) { return s.interfaces[1].link_state == 1; }},
        {"speed 1234567 0 1000", [](const auto &s) { return s.interfaces[0].link_mode == (kMbit1000 | kFullDuplex | kLeader); }},
        {"speed 1234567 0 10 half", [](const auto &s) { return s.interfaces[0].link_mode == (kMbit10 | kHalfDuplex | kLeader); }},
        {"role 1234567 0 follower", [](const auto &s) { return s.interfaces[0].link_mode == (kMbit10 | kHalfDuplex | kFollower); }},
        {"nickname 1234567  bench  3 ", [](const auto &s) { return s.nickname == "bench  3"; }},
        {"nickname 1234567", [](const auto &s) { return s.nickname.empty(); }},
        {"firmware 1234567 2.0.1", [](const auto &s) { return s.firmware_version == "2.0.1"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(apply(c.line), "ok");
        // The spec is checked after every line, so a line that also undid an earlier change would
        // fail here.
        EXPECT_TRUE(c.holds(simulator.spec(0)));
    }
}

TEST_F(ControlTest, SilenceAndLeavingAreUndone) {
    EXPECT_EQ(apply("silent 1234567"), "ok");
    // "silent" with no command installs exactly one fault, silent for any command; "answer" then
    // removes every fault.
    EXPECT_EQ(simulator.faults(0), std::vector<sim::Fault>{sim::Fault::silent(sim::kAnyCommand)});
    EXPECT_EQ(apply("answer 1234567"), "ok");
    EXPECT_TRUE(simulator.faults(0).empty());
    // Kept so the check after "return" shows the device comes back on the port it had, not a new
    // one.
    const auto port = simulator.port(0);
    EXPECT_EQ(apply("leave 1234567"), "ok");
    EXPECT_FALSE(simulator.running(0));
    EXPECT_EQ(apply("return 1234567"), "ok");
    EXPECT_TRUE(simulator.running(0));
    EXPECT_EQ(simulator.port(0), port);
}

// The device has interfaces 0 and 1 only, so index 2 is out of range while "x" is not a number at
// all. A line that is wrong in its last words gets the usage form of its command.
TEST_F(ControlTest, LinesThatCannotBeCarriedOutSayWhy) {
    const std::vector<std::pair<const char *, const char *>> cases{
        {"", ""},
        {"# a comment", ""},
        {"reboot 1234567", "error: unknown command reboot"},
        {"link", "error: link needs a serial number"},
        {"link 7654321 0 up", "error: no device with serial number 7654321"},
        {"link 1234567 2 up", "error: no interface 2"},
        {"link 1234567 x up", "error: bad interface index x"},
        {"link 1234567 0 sideways", "error: expected: link SERIAL IF up|down"},
        {"speed 1234567 0 25", "error: expected: speed SERIAL IF 10|100|1000 [full|half]"},
        {"role 1234567 0", "error: expected: role SERIAL IF leader|follower"},
        {"firmware 1234567", "error: expected: firmware SERIAL VERSION"},
    };
    // A refused line must change nothing, so the whole spec is compared before and after every
    // case.
    const sim::DeviceSpec before = simulator.spec(0);
    for (const auto &[line, answer] : cases) EXPECT_EQ(apply(line), answer) << line;
    EXPECT_EQ(simulator.spec(0), before);
}

// Steps are carried out in time order, each answered as its control line
// is; steps not yet due when the timeline ends are never carried out.
TEST_F(ControlTest, TimelinePlaysStepsInTimeOrderUntilItEnds) {
    // The steps are given out of time order and name no serial, since a timeline belongs to its
    // device. Sorted by after_ms, the 0 ms step runs first and the three 150 ms steps keep their
    // listed order; the 5000 ms step is still pending when the timeline ends.
    add_timeline({{5000, "leave"}, {150, "role 0 follower"}, {0, "link 1 down"}, {150, "link 9 up"}, {150, "silent"}});
    struct Played {
        std::uint32_t after_ms;
        std::string control, answer;
        bool operator==(const Played &) const = default;
    };
    // The callback is guarded by a mutex and signals a condition variable, so the test can wait
    // for it as it reports each step.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Played> played;
    const auto start = std::chrono::steady_clock::now();
    {
        // Leaving this block destroys the timeline, which ends it after four steps and before the
        // 5000 ms "leave".
        const sim::Timeline timeline(simulator, nullptr, [&](std::uint64_t serial, const sim::TimelineStep &step,
                                                             const std::string &answer) {
            EXPECT_EQ(serial, 1234567u);
            std::lock_guard lock(mutex);
            played.push_back({step.after_ms, step.control, answer});
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        // Waits up to 4 s for the four due steps; the lock is released while waiting and held
        // again when the predicate is tested.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(4), [&] { return played.size() == 4; }));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    // The refused step is still reported with its error answer, and the step after it is played.
    const std::vector<Played> expected{{0, "link 1 down", "ok"},
                                       {150, "role 0 follower", "ok"},
                                       {150, "link 9 up", "error: no interface 9"},
                                       {150, "silent", "ok"}};
    EXPECT_EQ(played, expected);
    const sim::DeviceSpec spec = simulator.spec(0);
    EXPECT_EQ(spec.interfaces[1].link_state, 0);
    EXPECT_EQ(spec.interfaces[0].link_mode & kFollower, kFollower);
    EXPECT_EQ(simulator.faults(0), std::vector<sim::Fault>{sim::Fault::silent(sim::kAnyCommand)});
    // The device is still up because "leave" was never played.
    EXPECT_TRUE(simulator.running(0)) << "the step at 5 s came after the timeline ended";
}

}  // namespace
