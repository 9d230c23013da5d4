// Control lines against a running fleet: each line's effect on the device's
// live description or lifecycle, and the answers to lines that cannot be
// carried out.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/control.hpp"
#include "ov_device_sim/device_sim.hpp"

namespace {

namespace sim = ov_device_sim;
using namespace sim::link_mode;

class ControlTest : public testing::Test {
protected:
    void SetUp() override {
        sim::DeviceSpec spec;
        spec.serial_number = 1234567;
        ASSERT_TRUE(simulator.add_device(spec));
        ASSERT_TRUE(simulator.start());
    }
    std::string apply(std::string_view line) { return sim::apply_control_line(simulator, nullptr, line); }

    sim::Simulator simulator{sim::FleetSpec{}};
};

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
        EXPECT_TRUE(c.holds(simulator.spec(0)));
    }
}

TEST_F(ControlTest, SilenceAndLeavingAreUndone) {
    EXPECT_EQ(apply("silent 1234567"), "ok");
    EXPECT_EQ(simulator.faults(0), std::vector<sim::Fault>{sim::Fault::silent(sim::kAnyCommand)});
    EXPECT_EQ(apply("answer 1234567"), "ok");
    EXPECT_TRUE(simulator.faults(0).empty());
    const auto port = simulator.port(0);
    EXPECT_EQ(apply("leave 1234567"), "ok");
    EXPECT_FALSE(simulator.running(0));
    EXPECT_EQ(apply("return 1234567"), "ok");
    EXPECT_TRUE(simulator.running(0));
    EXPECT_EQ(simulator.port(0), port);
}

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
    const sim::DeviceSpec before = simulator.spec(0);
    for (const auto &[line, answer] : cases) EXPECT_EQ(apply(line), answer) << line;
    EXPECT_EQ(simulator.spec(0), before);
}

}  // namespace
