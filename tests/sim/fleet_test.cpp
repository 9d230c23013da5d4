// Fleet descriptions: what a fleet file and the uniform-fleet flags turn
// into, and the mistakes they must refuse rather than half-apply.
#include <gtest/gtest.h>

#include "ov_device_sim/device_sim.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;

// One entry with "count": 3 becomes three devices, and a second entry makes four. Top-level
// defaults fill every key an entry leaves out. Numbers may be written in hex text, so "0x482"
// becomes 0x482 and the status key "0x19" becomes 25. An EAN given as 13 digits maps each digit to
// one hex nibble. "once" makes a fault one-shot, and reject_chunk takes no command.
TEST(FleetFile, FieldsDefaultsAndRepeatsLandInTheDevices) {
    auto fleet = sim::parse_fleet_json(R"({
        "max_connections_per_device": 8,
        "defaults": { "protocol_version": 1, "chunk_size": 0, "finalize_latency_ms": 2000 },
        "devices": [
          { "serial_number": 42, "ean": "4012345678901", "feature_ean": 7,
            "name": "bench", "manufacturing_date": 1600000000, "port": 40000, "count": 3,
            "chunk_latency_ms": 40,
            "interfaces": [ { "type": 1, "link_state": 7, "link_mode": "0x482", "tc10_state": 3 } ],
            "service_status": { "7": 3, "0x19": 5 },
            "faults": [ { "command": 3, "kind": "delay", "value": 250, "once": true },
                        { "kind": "reject_chunk", "value": 2, "status": 9 } ],
            "announce": { "twice": true, "port_override": 9, "extra_addresses_first": ["127.0.0.2"] } },
          { "protocol_version": 3 }
        ] })");
    ASSERT_TRUE(fleet) << fleet.error();
    EXPECT_EQ(fleet->max_connections_per_device, 8u);
    ASSERT_EQ(fleet->devices.size(), 4u);

    const sim::DeviceSpec &first = fleet->devices[0];
    EXPECT_EQ(first.protocol_version, 1);
    EXPECT_EQ(first.chunk_size, 0);
    EXPECT_EQ(first.chunk_latency_ms, 40u);
    EXPECT_EQ(first.finalize_latency_ms, 2000u);
    EXPECT_EQ(first.ean, 0x4012345678901u);
    EXPECT_EQ(first.feature_ean, 7u);
    EXPECT_EQ(first.name, "bench");
    EXPECT_EQ(first.manufacturing_date, 1600000000u);
    // Keys that neither the entry nor the defaults set keep the DeviceSpec defaults.
    EXPECT_EQ(first.firmware_version, sim::DeviceSpec{}.firmware_version);
    ASSERT_EQ(first.interfaces.size(), 1u);
    EXPECT_EQ(first.interfaces[0].type, 1);
    EXPECT_EQ(first.interfaces[0].link_state, 7);
    EXPECT_EQ(first.interfaces[0].link_mode, 0x482);
    EXPECT_EQ(first.interfaces[0].tc10_state, 3);
    EXPECT_EQ(first.interfaces[0].configured_link_mode, sim::InterfaceSpec{}.configured_link_mode);
    EXPECT_EQ(first.service_status, (std::map<std::uint16_t, std::uint16_t>{{7, 3}, {25, 5}}));
    EXPECT_EQ(first.faults, (std::vector<sim::Fault>{sim::Fault::delay(3, 250).one_shot(),
                                                     sim::Fault::reject_chunk(2, 9)}));
    EXPECT_TRUE(first.announce.enabled);
    EXPECT_TRUE(first.announce.twice);
    EXPECT_EQ(first.announce.port_override, 9);
    EXPECT_EQ(first.announce.extra_addresses_first, std::vector<std::string>{"127.0.0.2"});

    // Copies from count count up serial and port from the entry's values and carry its faults
    // unchanged.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fleet->devices[i].serial_number, 42 + i);
        EXPECT_EQ(fleet->devices[i].port, 40000 + i);
        EXPECT_EQ(fleet->devices[i].faults, first.faults);
    }
    EXPECT_EQ(fleet->devices[3].protocol_version, 3);
    // The 40 ms chunk latency set in the first entry must not leak into the second, which still
    // gets the default finalize latency.
    EXPECT_EQ(fleet->devices[3].chunk_latency_ms, 0u) << "a key of one entry stays there";
    EXPECT_EQ(fleet->devices[3].finalize_latency_ms, 2000u);
    EXPECT_EQ(fleet->devices[3].chunk_size, 0) << "defaults apply to every entry";
    EXPECT_EQ(fleet->devices[3].interfaces.size(), sim::DeviceSpec{}.interfaces.size());
}

// Every refusal must name what was wrong: an unknown or misspelled key, a value outside its width
// (65536 for 16 bits, 256 for 8 bits), a negative number, a string where a number belongs, a short
// EAN, an unknown fault kind, or a fault missing its kind. A port of 65535 with two copies runs
// past the last port, so that port appears in the message. An empty device list, a misspelled
// top-level key, broken JSON and a top-level array are refused too.
TEST(FleetFile, MistakesAreRefusedWithTheirPlace) {
    const struct {
        const char *json;
        const char *mentions;
    } cases[] = {
        {R"({"devices": [{"nmae": "x"}]})", "nmae"},
        {R"({"devices": [{"protocol_version": 65536}]})", "protocol_version"},
        {R"({"devices": [{"chunk_size": -1}]})", "chunk_size"},
        {R"({"devices": [{"chunk_latency_ms": -1}]})", "chunk_latency_ms"},
        {R"({"defaults": {"finalize_latency_ms": "slow"}, "devices": [{}]})", "finalize_latency_ms"},
        {R"({"devices": [{"ean": "40123"}]})", "ean"},
        {R"({"devices": [{"interfaces": [{"type": 256}]}]})", "type"},
        {R"({"devices": [{"interfaces": [{"speed": 1}]}]})", "speed"},
        {R"({"devices": [{"faults": [{"command": 3, "kind": "explode"}]}]})", "explode"},
        {R"({"devices": [{"faults": [{"command": 3}]}]})", "kind"},
        {R"({"devices": [{"announce": {"port_override": "x"}}]})", "port_override"},
        {R"({"devices": [{"count": 0}]})", "count"},
        {R"({"devices": [{"port": 65535, "count": 2}]})", "65535"},
        {R"({"devices": [{"name": 5}]})", "name"},
        {R"({"devices": []})", "no device"},
        {R"({"device": [{}]})", "device"},
        {R"({"devices": [{}], )", "fleet file"},
        {R"([])", "object"},
    };
    for (const auto &c : cases) {
        auto fleet = sim::parse_fleet_json(c.json);
        ASSERT_FALSE(fleet) << c.json;
        EXPECT_NE(fleet.error().find(c.mentions), std::string::npos) << c.json << " -> " << fleet.error();
    }
}

// The error names the path it could not read.
TEST(FleetFile, MissingFileIsAnError) {
    auto fleet = sim::load_fleet_file("/nonexistent/fleet.json");
    ASSERT_FALSE(fleet);
    EXPECT_NE(fleet.error().find("/nonexistent/fleet.json"), std::string::npos);
}

// Serial numbers and ports are base + i for each device. With more than one device the firmware
// output path gets a ".{serial}" suffix, so each device writes its own file.
TEST(FleetFlags, DevicesCountUpFromTheBase) {
    sim::FleetFlags flags;
    flags.devices = 3;
    flags.base_serial = 7;
    flags.base_port = 50000;
    flags.interfaces = 4;
    flags.protocol_version = 1;
    flags.firmware_output = "/tmp/image.bin";
    flags.chunk_latency_ms = 30;
    flags.finalize_latency_ms = 400;
    auto fleet = sim::make_fleet(flags);
    ASSERT_TRUE(fleet) << fleet.error();
    ASSERT_EQ(fleet->devices.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &device = fleet->devices[i];
        EXPECT_EQ(device.serial_number, 7 + i);
        EXPECT_EQ(device.port, 50000 + i);
        EXPECT_EQ(device.interfaces.size(), 4u);
        EXPECT_EQ(device.protocol_version, 1);
        EXPECT_EQ(device.chunk_latency_ms, 30u);
        EXPECT_EQ(device.finalize_latency_ms, 400u);
        EXPECT_EQ(device.firmware_output, "/tmp/image.bin.{serial}") << "several devices need several files";
    }

    // Three devices from port 65535 would run past the last port, and zero devices is refused on
    // its own.
    flags.base_port = 65535;
    EXPECT_FALSE(sim::make_fleet(flags));
    flags.devices = 0;
    EXPECT_FALSE(sim::make_fleet(flags));
}

TEST(FleetFlags, AnAddressPerDeviceCountsUpWithinItsBlock) {
    sim::FleetFlags flags;
    flags.devices = 3;
    flags.address = "127.0.0.254";
    flags.address_per_device = true;
    auto fleet = sim::make_fleet(flags);
    ASSERT_TRUE(fleet) << fleet.error();
    std::vector<std::string> addresses;
    for (const auto &device : fleet->devices) addresses.push_back(device.address);
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.254", "127.0.0.255", "127.0.1.0"}));

    const struct {
        const char *address;
        std::size_t devices;
        const char *mentions;
    } refused[] = {
        {"::1", 2, "IPv4"},
        {"localhost", 2, "IPv4"},
        {"127.255.255.250", 6, "127.255.255.254"},
    };
    for (const auto &c : refused) {
        flags.address = c.address;
        flags.devices = c.devices;
        auto refused_fleet = sim::make_fleet(flags);
        ASSERT_FALSE(refused_fleet) << c.address;
        EXPECT_NE(refused_fleet.error().find(c.mentions), std::string::npos) << refused_fleet.error();
    }
    flags.address = "127.255.255.250";
    flags.devices = 5;
    // Five devices take .250 to .254, which just fits.
    EXPECT_TRUE(sim::make_fleet(flags)) << "the last address below the block's broadcast is usable";
}

// A step without after_ms gets 0, and a repeated entry gives each copy the same timeline. Control
// lines name no serial and are checked when the file is read, so an unknown command, an unknown
// key, a negative delay or a timeline that is not an array is refused.
TEST(FleetFile, TimelinesAreReadAndTheirLinesChecked) {
    auto fleet = sim::parse_fleet_json(R"({"devices": [{"count": 2, "timeline": [
        {"after_ms": 1500, "control": "link 0 down"}, {"control": "leave"}]}]})");
    ASSERT_TRUE(fleet) << fleet.error();
    const std::vector<sim::TimelineStep> expected{{1500, "link 0 down"}, {0, "leave"}};
    for (const auto &device : fleet->devices) EXPECT_EQ(device.timeline, expected);

    const struct {
        const char *json;
        const char *mentions;
    } refused[] = {
        {R"({"devices": [{"timeline": [{"after_ms": 5}]}]})", "control"},
        {R"({"devices": [{"timeline": [{"control": "explode 0"}]}]})", "explode"},
        {R"({"devices": [{"timeline": [{"control": "leave", "at": 5}]}]})", "at"},
        {R"({"devices": [{"timeline": [{"control": "leave", "after_ms": -5}]}]})", "after_ms"},
        {R"({"devices": [{"timeline": {"control": "leave"}}]})", "timeline"},
    };
    for (const auto &c : refused) {
        auto bad = sim::parse_fleet_json(c.json);
        ASSERT_FALSE(bad) << c.json;
        EXPECT_NE(bad.error().find(c.mentions), std::string::npos) << c.json << " -> " << bad.error();
    }
}

TEST(Ean, DigitsAndTextForm) {
    // Each of the 13 digits becomes one hex nibble; twelve digits, or any character that is not a
    // digit, give no value.
    EXPECT_EQ(sim::ean_from_digits("4012345678901"), 0x4012345678901u);
    EXPECT_EQ(sim::ean_from_digits("401234567890"), std::nullopt);
    EXPECT_EQ(sim::ean_from_digits("40123456789x1"), std::nullopt);
    // The text form groups the 13 digits as 2-5-5-1, joined by dashes.
    EXPECT_EQ(sim::format_ean(0x4012345678901), "40-12345-67890-1");
}

}  // namespace
}  // namespace ov_sim_test
