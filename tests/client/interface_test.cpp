// Interface operations against the simulator: each reads or changes the
// interface the index names, on the device's shared connection.
#include "sim_fixture.hpp"

namespace ov_test {
namespace {

namespace p = ov_sdk_protocol;
using InterfaceTest = SimFixture;

TEST_F(InterfaceTest, OperationsReadAndChangeTheirOwnInterface) {
    sim::DeviceSpec spec;
    // Only interface 2 gets non-default values, so interfaces 0 and 1 can be compared with a
    // default spec at the end.
    spec.interfaces.resize(3);
    spec.interfaces[2].type = 2;
    spec.interfaces[2].link_state = 0;
    // These link bits, together with link_state 0, are expected to read back as a down 10 Mbit
    // half-duplex follower.
    spec.interfaces[2].link_mode = sim::link_mode::kMbit10 | sim::link_mode::kFollower;
    spec.interfaces[2].nickname = "uplink";
    // The raw configured and supported masks are checked only through the decoded configs below.
    spec.interfaces[2].configured_link_mode = 0x0683;
    spec.interfaces[2].supported_link_mode = 0x0342;
    spec.interfaces[2].tc10_state = 2;
    const auto d = add(spec);
    const auto interfaces = open(d).get_interfaces().value();
    const auto &iface = interfaces.at(2);

    EXPECT_EQ(iface.get_status(), (p::InterfaceStatus{p::InterfaceType::T, p::EthLinkState::Down,
                                                      p::EthRole::Follower, p::EthLinkSpeed::Mbit10HalfDuplex}));
    EXPECT_EQ(iface.get_nickname(), "uplink");
    EXPECT_EQ(iface.get_eth_config(),
              (p::EthInterfaceConfig{{p::EthLinkSpeed::Mbit10FullDuplex, p::EthLinkSpeed::Mbit100FullDuplex},
                                     {p::EthRole::Leader},
                                     true}));
    EXPECT_EQ(iface.get_supported_eth_configs(),
              (p::EthInterfaceConfig{{p::EthLinkSpeed::Mbit100HalfDuplex},
                                     {p::EthRole::Leader, p::EthRole::Follower},
                                     false}));
    EXPECT_EQ(iface.get_tc10_state(), p::Tc10State{2});

    ASSERT_TRUE(iface.set_nickname("downlink"));
    EXPECT_EQ(iface.get_nickname(), "downlink");
    ASSERT_TRUE(iface.reset_nickname());
    // After reset_nickname the nickname reads back as an empty string.
    EXPECT_EQ(iface.get_nickname(), "");

    p::EthInterfaceConfig config;
    config.add_speed(p::EthLinkSpeed::Mbit1000HalfDuplex);
    config.add_role(p::EthRole::FollowerPreferred);
    ASSERT_TRUE(iface.set_eth_config(std::move(config)));
    // set_eth_config is checked in the simulator's stored mask, not by reading the config back
    // through the client.
    EXPECT_EQ(simulator.spec(d).interfaces[2].configured_link_mode, 0x0144);

    ASSERT_TRUE(iface.send_tc10_command(p::Tc10Command::Wake));
    const auto sent = simulator.requests(d).back();
    EXPECT_EQ(sent.command, sim::command::kInterfaceSendTc10Command);
    // The TC10 request is taken as the device's last logged request, and its payload is compared
    // byte for byte.
    EXPECT_EQ(sent.payload, (std::vector<std::uint8_t>{2, 0, 1}));

    ASSERT_TRUE(iface.identify());
    // identify counts are kept per interface; only index 2 may have gone up.
    EXPECT_EQ(simulator.activity(d).interface_identify_count, (std::vector<std::uint32_t>{0, 0, 1}));

    // The other interfaces were not touched.
    EXPECT_EQ(simulator.spec(d).interfaces[0], sim::InterfaceSpec{});
    EXPECT_EQ(simulator.spec(d).interfaces[1], sim::InterfaceSpec{});
}

// Two separately fetched interface lists must act on the same device state.
TEST_F(InterfaceTest, OldAndNewRecordsAreInterchangeable) {
    const auto d = add();
    const auto device = open(d);
    const auto first = device.get_interfaces().value();
    const auto second = device.get_interfaces().value();
    ASSERT_TRUE(first.at(0).set_nickname("shared"));
    EXPECT_EQ(second.at(0).get_nickname(), "shared");
    // A single accepted connection shows that both lists, and the device, share one connection.
    EXPECT_EQ(simulator.activity(d).connections_accepted, 1u);
}

}  // namespace
}  // namespace ov_test
