// The JSON forms of results at their edges: identity numbers and their
// texts, values a device could not give, dates past the calendar, states
// past the known ones, empty lists and text that is not UTF-8.
#include <gtest/gtest.h>

#include "json_render.hpp"

namespace ov_client {
namespace {

using nlohmann::json;
using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::EthRole;
using ov_sdk_protocol::InterfaceType;
using ov_sdk_protocol::ManufacturingDate;
using ClientError = ov_sdk_client::Error;
using ClientKind = ov_sdk_client::Error::Kind;

DeviceInfo readable_info(std::uint64_t serial_number, std::uint64_t ean) {
    DeviceInfo info;
    info.serial_number = serial_number;
    info.ean = ean;
    info.name = "n";
    info.nickname = "";
    info.manufactured = ManufacturingDate{std::chrono::seconds{0}};
    info.pcb_revision = "A";
    info.firmware_version = "1";
    info.bootloader_version = "0";
    return info;
}

TEST(JsonRender, IdentityNumbersComeWithTheirTexts) {
    const struct {
        std::uint64_t serial_number, ean;
        const char *serial_text, *ean_text;
    } cases[] = {
        {0, 0, "0000000", "00-00000-00000-0"},
        {42, 0x4000000000017, "0000042", "40-00000-00001-7"},
        {123456789, 0x9999999999999, "123456789", "99-99999-99999-9"},
        {18446744073709551615u, 0x4012345678901, "18446744073709551615", "40-12345-67890-1"},
    };
    for (const auto &c : cases) {
        const json document = to_json(readable_info(c.serial_number, c.ean));
        EXPECT_EQ(document["serial_number"], c.serial_number);
        EXPECT_EQ(document["serial_number_text"], c.serial_text);
        EXPECT_EQ(document["ean"], c.ean);
        EXPECT_EQ(document["ean_text"], c.ean_text);
        EXPECT_EQ(document["errors"], json::object());
    }
}

TEST(JsonRender, ValuesADeviceCouldNotGiveAreNullWithTheirReason) {
    DeviceInfo info = readable_info(1, 1);
    info.name = std::unexpected(ClientError{ClientKind::TcpStreamReadError, "Failed to read packet header"});
    info.manufactured = std::unexpected(ClientError{ClientKind::RemoteOperationFailed, {}});
    info.bootloader_version = std::unexpected(ClientError{ClientKind::FailedToAquireLock, {}});
    const json document = to_json(info);
    for (const char *key : {"name", "manufacturing_date", "manufacturing_date_seconds", "bootloader_version"})
        EXPECT_TRUE(document[key].is_null()) << key;
    for (const char *key : {"nickname", "pcb_revision", "firmware_version"})
        EXPECT_TRUE(document[key].is_string()) << key;
    EXPECT_EQ(document["errors"], json::parse(R"({
        "name": {"kind": "TcpStreamReadError",
                 "message": "Failed to read from a TCP stream with error: Failed to read packet header"},
        "manufacturing_date": {"kind": "RemoteOperationFailed", "message": "Failed operation on device"},
        "bootloader_version": {"kind": "FailedToAquireLock", "message": ""}})"));
}

TEST(JsonRender, ManufacturingDateAsUtcTextAndSeconds) {
    const struct {
        std::int64_t seconds;
        json text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1700000000, "2023-11-14T22:13:20Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        // Past any calendar year the formatter knows: the seconds alone.
        {std::int64_t{1} << 62, nullptr},
    };
    for (const auto &c : cases) {
        DeviceInfo info = readable_info(1, 1);
        info.manufactured = ManufacturingDate{std::chrono::seconds{c.seconds}};
        const json document = to_json(info);
        EXPECT_EQ(document["manufacturing_date"], c.text) << c.seconds;
        EXPECT_EQ(document["manufacturing_date_seconds"], c.seconds);
        EXPECT_EQ(document["errors"], json::object());
    }
}

TEST(JsonRender, Tc10StatesPastTheKnownFourKeepTheirCode) {
    const std::pair<std::uint8_t, const char *> cases[] = {
        {0, "Normal"}, {3, "Sleep Aborted"}, {4, "Unknown (4)"}, {255, "Unknown (255)"}};
    for (const auto &[code, word] : cases)
        EXPECT_EQ(to_json(Tc10State{{code}}), (json{{"state", word}, {"code", code}}));
}

TEST(JsonRender, SpeedAndRoleAreNullWhileTheLinkIsDown) {
    const InterfaceState up{
        3, "p", {InterfaceType::T, EthLinkState::Up, EthRole::Follower, EthLinkSpeed::Mbit10HalfDuplex}};
    EXPECT_EQ(to_json(up), json::parse(R"({"index": 3, "nickname": "p", "type": "T", "link_state": "Link up",
                                           "speed": "10Mbit Half Duplex", "role": "Follower"})"));
    InterfaceState down = up;
    down.status.link_state = EthLinkState::Down;
    const json document = to_json(down);
    EXPECT_EQ(document["link_state"], "Link down");
    EXPECT_TRUE(document["speed"].is_null());
    EXPECT_TRUE(document["role"].is_null());
}

// Empty lists stay arrays, so a script can iterate without a check.
TEST(JsonRender, EmptyListsAreArrays) {
    const std::pair<Result, const char *> cases[] = {
        {DeviceListing{}, R"({"devices": []})"},
        {DeviceStatus{}, R"({"interfaces": []})"},
        {EthConfig{EthConfig::Kind::Configured, {}}, R"({"speeds": [], "roles": [], "aneg": false})"},
        {EthConfig{EthConfig::Kind::Supported, {}},
         R"({"supported": {"speeds": [], "roles": [], "aneg": false}})"},
        {NotSupportedByInterface{}, R"({"supported": null})"},
    };
    for (const auto &[result, expected] : cases)
        EXPECT_EQ(to_json(result), json::parse(expected)) << expected;
}

TEST(JsonRender, LinesAreSingleAndValidWhateverBytesADeviceSent) {
    const std::string line = json_line(TextResult{TextResult::Field::Name, "a\xff\nb\"\xc3\xbc"});
    EXPECT_EQ(line, "{\"name\":\"a\xef\xbf\xbd\\nb\\\"\xc3\xbc\"}");
    EXPECT_EQ(json::parse(line)["name"], "a\xef\xbf\xbd\nb\"\xc3\xbc");
}

}  // namespace
}  // namespace ov_client
