// Opening device connections and the device operations against the
// simulator over loopback TCP.
#include <functional>

#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Kind = client::Error::Kind;

using DeviceTest = SimFixture;

// Opening the device sends exactly three requests, in this order: version, EAN, serial number.
// Every other field set in the spec is asked for later, by its getter.
TEST_F(DeviceTest, CreateReadsVersionEanAndSerialThenOperationsAnswer) {
    sim::DeviceSpec spec;
    spec.name = "bench unit";
    spec.nickname = "left";
    spec.ean = 0x4012345678901;
    spec.serial_number = 42;
    spec.feature_ean = 0x4000000000017;
    spec.firmware_ean = 0x4000000000024;
    spec.pcb_revision = "D2";
    spec.firmware_version = "3.1.4";
    spec.bootloader_version = "0.9";
    // 86400 is one whole day, so the date read back below compares equal to
    // ManufacturingDate(days(1)).
    spec.manufacturing_date = 86400;
    const auto d = add(spec);
    const auto device = open(d);

    // The log is taken right after the open and before any getter, so it holds only the requests
    // the open itself made.
    const auto log = simulator.requests(d);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, sim::command::kGetVersion);
    EXPECT_EQ(log[1].command, sim::command::kGetEan);
    EXPECT_EQ(log[2].command, sim::command::kGetSerialNumber);

    EXPECT_EQ(device.get_ean(), 0x4012345678901u);
    EXPECT_EQ(device.get_serial_number(), 42u);
    EXPECT_EQ(device.get_name(), "bench unit");
    EXPECT_EQ(device.get_nickname(), "left");
    EXPECT_EQ(device.get_feature_ean(), 0x4000000000017u);
    EXPECT_EQ(device.get_firmware_ean(), 0x4000000000024u);
    EXPECT_EQ(device.get_pcb_revision(), "D2");
    EXPECT_EQ(device.get_firmware_version(), "3.1.4");
    EXPECT_EQ(device.get_bootloader_version(), "0.9");
    EXPECT_EQ(device.get_manufacturing_date(),
              ov_sdk_protocol::ManufacturingDate(std::chrono::days(1)));
    // identify must succeed and the simulator must count exactly one identify, so the request
    // reached the device once.
    EXPECT_TRUE(device.identify());
    EXPECT_EQ(simulator.activity(d).identify_count, 1u);

    // The identity numbers were read once; the other EANs are asked again.
    simulator.edit(d, [](sim::DeviceSpec &s) {
        s.ean = 0x4099999999999;
        s.serial_number = 7;
        s.firmware_ean = 0x4000000000031;
    });
    // The count is taken after the edit. It is unchanged after the EAN and serial getters, which
    // still return 0x4012345678901 and 42, so those two answer from what the open read.
    const auto before = request_count(d);
    EXPECT_EQ(device.get_ean(), 0x4012345678901u);
    EXPECT_EQ(device.get_serial_number(), 42u);
    EXPECT_EQ(request_count(d), before);
    // The firmware EAN getter returns the edited 0x4000000000031, so it asked the device.
    EXPECT_EQ(device.get_firmware_ean(), 0x4000000000031u);
}

TEST_F(DeviceTest, NicknameIsSetAndResetOnTheDevice) {
    const auto d = add();
    const auto device = open(d);
    // set_nickname writes through to the simulated device's spec, and the getter then reads the
    // same text back from the device.
    ASSERT_TRUE(device.set_nickname("rack 3"));
    EXPECT_EQ(simulator.spec(d).nickname, "rack 3");
    EXPECT_EQ(device.get_nickname(), "rack 3");

    ASSERT_TRUE(device.reset_nickname());
    const auto log = simulator.requests(d);
    // A reset goes out as the set-nickname command with the two-byte payload {0, 0}; it is not a
    // command of its own.
    EXPECT_EQ(log.back().command, sim::command::kDeviceSetNickname);
    EXPECT_EQ(log.back().payload, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(device.get_nickname(), "");

    // A nickname the protocol cannot carry is refused before anything is sent.
    const auto before = request_count(d);
    // The string is built with an explicit length of 3 so the embedded NUL is kept. A plain
    // literal would end at "a". The refusal is a Utf8Error, and the unchanged count below shows
    // nothing was sent.
    EXPECT_EQ(device.set_nickname(std::string("a\0b", 3)).error().kind, Kind::Utf8Error);
    EXPECT_EQ(request_count(d), before);
}

TEST_F(DeviceTest, InterfacesShareTheConnection) {
    sim::DeviceSpec none;
    // Clearing the list gives a device with zero interfaces. Resizing gives four default
    // interfaces.
    none.interfaces.clear();
    sim::DeviceSpec four;
    four.interfaces.resize(4);
    const auto device_none = open(add(none));
    const auto f = add(four);
    const auto device_four = open(f);

    // A device with no interfaces yields a successful, empty list rather than an error.
    EXPECT_EQ(device_none.get_interfaces()->size(), 0u);
    const auto interfaces = device_four.get_interfaces().value();
    ASSERT_EQ(interfaces.size(), 4u);
    // Interfaces are numbered from 0 in list order, so the four are 0 to 3.
    for (std::size_t i = 0; i < interfaces.size(); ++i) EXPECT_EQ(interfaces[i].index(), i);
    // One reference held by the device, one by each interface.
    EXPECT_EQ(device_four.connection().use_count(), 5);
    // One accepted connection for the four-interface device: the interfaces add references to the
    // device's connection instead of opening their own.
    EXPECT_EQ(simulator.activity(f).connections_accepted, 1u);
}

// Each of the seven statuses is set in turn for each of the nine commands, 63 pairs, and every
// operation must turn the status into the same client error. NOT_IMPLEMENTED and INVALID_ARGUMENT
// both end as RemoteOperationNotSupportedByDevice. UNSPECIFIED_ERROR is the one that carries text.
TEST_F(DeviceTest, DeviceSideStatusesBecomeClientErrors) {
    const struct {
        std::uint16_t status;
        client::Error expected;
    } statuses[] = {
        {OV_SERVICE_STATUS_NOT_IMPLEMENTED, error(Kind::RemoteOperationNotSupportedByDevice)},
        {OV_SERVICE_STATUS_UNSPECIFIED_ERROR, error(Kind::ApiError, "Encountered an unspecified error")},
        {OV_SERVICE_STATUS_OPERATION_FAILED, error(Kind::RemoteOperationFailed)},
        {OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED, error(Kind::RemoteOperationNotPermitted)},
        {OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE,
         error(Kind::RemoteOperationNotSupportedByDevice)},
        {OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE,
         error(Kind::RemoteOperationNotSupportedByInterface)},
        {OV_SERVICE_STATUS_INVALID_ARGUMENT, error(Kind::RemoteOperationNotSupportedByDevice)},
    };
    using Op = std::function<std::optional<client::Error>(const client::Device &,
                                                          const client::Interface &)>;
    // Every Op takes both the device and the interface, so device and interface operations fit one
    // table. Each lambda uses only the one it needs, and failure reduces the result to its error,
    // if any.
    const struct {
        std::uint16_t command;
        Op op;
    } operations[] = {
        {sim::command::kDeviceIdentify, [](auto &d, auto &) { return failure(d.identify()); }},
        {sim::command::kDeviceSetNickname, [](auto &d, auto &) { return failure(d.set_nickname("x")); }},
        {sim::command::kInterfaceIdentify, [](auto &, auto &i) { return failure(i.identify()); }},
        {sim::command::kInterfaceSetNickname, [](auto &, auto &i) { return failure(i.set_nickname("x")); }},
        {sim::command::kInterfaceSetEthConfig,
         [](auto &, auto &i) { return failure(i.set_eth_config(ov_sdk_protocol::EthInterfaceConfig{})); }},
        {sim::command::kInterfaceSendTc10Command,
         [](auto &, auto &i) { return failure(i.send_tc10_command(ov_sdk_protocol::Tc10Command::Sleep)); }},
        {sim::command::kInterfaceGetEthConfig,
         [](auto &, auto &i) { return failure(i.get_eth_config()); }},
        {sim::command::kInterfaceGetSupportedEthConfigs,
         [](auto &, auto &i) { return failure(i.get_supported_eth_configs()); }},
        {sim::command::kInterfaceGetTc10State,
         [](auto &, auto &i) { return failure(i.get_tc10_state()); }},
    };
    const auto d = add();
    const auto device = open(d);
    // Interface 1 is used, so the default spec must have at least two interfaces; at() throws
    // otherwise.
    const auto interface = device.get_interfaces().value().at(1);
    for (const auto &s : statuses) {
        for (const auto &o : operations) {
            // service_status is replaced with a single entry each time, so only the command under
            // test fails and the status from the previous pair does not linger.
            simulator.edit(d, [&](sim::DeviceSpec &spec) { spec.service_status = {{o.command, s.status}}; });
            EXPECT_EQ(o.op(device, interface), s.expected)
                << "command " << o.command << " status " << s.status;
        }
    }
    // The connection is still in step after all those failures.
    simulator.edit(d, [](sim::DeviceSpec &spec) { spec.service_status.clear(); });
    // Once the statuses are cleared, identify and get_name must both succeed. This shows the 63
    // failing answers left no unread bytes behind.
    EXPECT_TRUE(device.identify());
    EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);
}

// A version-1 device refuses the nickname and TC10 operations with
// ApiNotAvailableInProtocolVersion and sends nothing. Interface nicknames and the name still work.
TEST_F(DeviceTest, VersionOneRefusesVersionTwoRequestsWithoutSending) {
    sim::DeviceSpec spec;
    spec.protocol_version = 1;
    const auto d = add(spec);
    const auto device = open(d);
    const auto interface = device.get_interfaces().value().at(0);
    const auto before = request_count(d);

    // The same unexpected value is compared against results of different value types. An expected
    // compares with an unexpected by its error alone.
    const auto refused = std::unexpected(error(Kind::ApiNotAvailableInProtocolVersion));
    EXPECT_EQ(device.get_nickname(), refused);
    EXPECT_EQ(device.set_nickname("n"), refused);
    EXPECT_EQ(device.reset_nickname(), refused);
    EXPECT_EQ(interface.get_tc10_state(), refused);
    EXPECT_EQ(interface.send_tc10_command(ov_sdk_protocol::Tc10Command::Wake), refused);
    EXPECT_EQ(request_count(d), before);

    // Everything version 1 has still works.
    EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);
    EXPECT_TRUE(interface.set_nickname("port a"));
    EXPECT_EQ(interface.get_nickname(), "port a");
}

// Version 3 means the client is too old. Version 0 is treated as an unavailable API. Either way,
// only the version request is sent before create fails.
TEST_F(DeviceTest, UnservedProtocolVersionsFailAfterOneRequest) {
    const struct {
        std::uint16_t version;
        Kind expected;
    } cases[] = {
        {3, Kind::ClientSoftwareTooOldForDevice},
        {0, Kind::ApiNotAvailableInProtocolVersion},
    };
    for (const auto &c : cases) {
        sim::DeviceSpec spec;
        spec.protocol_version = c.version;
        const auto d = add(spec);
        // create is used rather than open because create returns the expected itself, so the
        // failure can be compared.
        EXPECT_EQ(create(d), std::unexpected(error(c.expected)));
        const auto log = simulator.requests(d);
        ASSERT_EQ(log.size(), 1u) << "version " << c.version;
        EXPECT_EQ(log[0].command, sim::command::kGetVersion);
        // The failed device's connection is closed again.
        EXPECT_TRUE(simulator.wait_for_open_connections(d, 0, 2s));
    }
}

// A zero timeout cannot be set on a socket. Each failed setting is printed on stdout with errno
// 22, yet create still succeeds, leaves both timeouts unset, and the device answers.
TEST_F(DeviceTest, ZeroTimeoutIsRefusedAndLeavesTheStreamWithoutLimit) {
    const auto d = add();
    testing::internal::CaptureStdout();
    // A value-initialized Duration is zero seconds and zero nanoseconds.
    auto device = create(d, client::Duration{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to set TCP read timeout Invalid argument (os error 22)\n"
              "Failed to set TCP write timeout Invalid argument (os error 22)\n");
    ASSERT_TRUE(device);
    // timeouts returns the read and write timeouts as a pair. Two empty optionals mean neither is
    // limited.
    EXPECT_EQ(timeouts(*device), std::pair(std::optional<client::Duration>{},
                                           std::optional<client::Duration>{}));
    EXPECT_EQ(device->get_name(), sim::DeviceSpec{}.name);
}

TEST_F(DeviceTest, TimeoutsAreSetAsGivenAndHugeOnesSaturate) {
    const auto d = add();
    // A whole number of kernel ticks at every usual tick rate, so it reads
    // back exactly.
    const auto device = open(d, client::Duration::from_millis(1500));
    const std::optional<client::Duration> set{client::Duration::from_millis(1500)};
    EXPECT_EQ(timeouts(device), std::pair(set, set));

    testing::internal::CaptureStdout();
    // UINT64_MAX milliseconds is far beyond any socket timeout. The empty stdout shows the value
    // is clamped rather than refused, and the device still answers.
    const auto huge = open(d, client::Duration::from_millis(UINT64_MAX));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(huge.get_name(), sim::DeviceSpec{}.name);
}

}  // namespace
}  // namespace ov_test
