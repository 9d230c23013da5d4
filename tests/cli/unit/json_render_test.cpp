// The JSON forms of results at their edges: identity numbers and their
// texts, values a device could not give, dates past the calendar, states
// past the known ones, empty lists and text that is not UTF-8.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "eth_config_words.hpp"
#include "json_render.hpp"
#include "json_words.hpp"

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

// Builds a DeviceInfo in which every field the device reports holds a value, so a document made
// from it has an empty errors object. Only the serial number and the EAN vary between calls.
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

// Adds the schema_version that the documents from to_json carry, so expected documents can be
// written without it.
json versioned(json document) {
    document["schema_version"] = 1;
    return document;
}

// The EAN as its digits: what is printed on the device, and the number the
// device sent read as hexadecimal.
TEST(JsonRender, IdentityNumbersComeWithTheirTexts) {
    // The serial text is padded with zeros to seven digits, so 42 becomes 0000042, while 123456789
    // keeps all nine digits. The EAN prints the hex nibbles of the number the device sent as
    // digits: 0x4000000000017 gives "4000000000017". The EAN text splits the same digits 2-5-5-1
    // with hyphens: "40-00000-00001-7".
    const struct {
        std::uint64_t serial_number, ean;
        const char *serial_text, *ean_digits, *ean_text;
    } cases[] = {
        {0, 0, "0000000", "0000000000000", "00-00000-00000-0"},
        {42, 0x4000000000017, "0000042", "4000000000017", "40-00000-00001-7"},
        {123456789, 0x9999999999999, "123456789", "9999999999999", "99-99999-99999-9"},
        {18446744073709551615u, 0x4012345678901, "18446744073709551615", "4012345678901", "40-12345-67890-1"},
        // Nibbles that are no digits, and a 14th one, show as the text does.
        {1, 0xFFFFFFFFFFFFFF, "0000001", "ffffffffffffff", "fff-fffff-fffff-15"},
        // Bits 56-63 are no part of the EAN, in either form.
        {1, 0xAB04012345678901, "0000001", "4012345678901", "40-12345-67890-1"},
    };
    // Both identity fields appear as number and text side by side. Neither form produces an entry
    // in errors.
    for (const auto &c : cases) {
        const json document = to_json(readable_info(c.serial_number, c.ean));
        EXPECT_EQ(document["serial_number"], c.serial_number);
        EXPECT_EQ(document["serial_number_text"], c.serial_text);
        EXPECT_EQ(document["ean"], c.ean_digits);
        EXPECT_EQ(document["ean_text"], c.ean_text);
        EXPECT_EQ(document["errors"], json::object());
        EXPECT_EQ(document["schema_version"], 1);
    }
}

// A field the device could not give becomes null, and errors maps that field's name to the client
// kind and the message from client_error_message. A manufacturing date error nulls both date keys
// but is listed once, under manufacturing_date. The empty nickname is still a string.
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

// The date text is UTC in the form YYYY-MM-DDTHH:MM:SSZ, and the raw seconds are always present.
// At 1<<62 the text alone is null, and errors stays empty, since the device did answer.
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

// Codes 0 to 3 have their own words. Any higher code gives the word "unknown", and its text
// carries the number, as in "Unknown (255)". The numeric code is kept in every case.
TEST(JsonRender, Tc10StatesPastTheKnownFourKeepTheirCode) {
    const struct {
        std::uint8_t code;
        const char *word, *text;
    } cases[] = {{0, "normal", "Normal"},
                 {1, "sleep", "Sleep"},
                 {2, "sleep_failed", "Sleep Failed"},
                 {3, "sleep_aborted", "Sleep Aborted"},
                 {4, "unknown", "Unknown (4)"},
                 {255, "unknown", "Unknown (255)"}};
    for (const auto &c : cases)
        EXPECT_EQ(to_json(Tc10State{{c.code}}),
                  versioned(json{{"state", c.word}, {"state_text", c.text}, {"code", c.code}}));
}

// While the link is up, the speed splits into speed_mbps and a duplex word. The down copy differs
// from up only in link_state, so the null speed and role come from the link state alone, not from
// missing data.
TEST(JsonRender, SpeedAndRoleAreNullWhileTheLinkIsDown) {
    const InterfaceState up{
        3, "p", {InterfaceType::T, EthLinkState::Up, EthRole::Follower, EthLinkSpeed::Mbit10HalfDuplex}};
    EXPECT_EQ(to_json(up), versioned(json::parse(R"({"index": 3, "nickname": "p", "type": "t", "type_text": "T",
                                                     "link": "up", "link_text": "Link up",
                                                     "speed_mbps": 10, "duplex": "half",
                                                     "speed_text": "10Mbit Half Duplex",
                                                     "role": "follower", "role_text": "Follower"})")));
    InterfaceState down = up;
    down.status.link_state = EthLinkState::Down;
    const json document = to_json(down);
    EXPECT_EQ(document["link"], "down");
    EXPECT_EQ(document["link_text"], "Link down");
    for (const char *key : {"speed_mbps", "duplex", "speed_text", "role", "role_text"})
        EXPECT_TRUE(document[key].is_null()) << key;
}

// Empty lists stay arrays, so a script can iterate without a check.
TEST(JsonRender, EmptyListsAreArrays) {
    // Empty lists render as [] rather than being left out. A supported configuration nests under
    // "supported", and an interface without support gives "supported": null.
    const std::pair<Result, const char *> cases[] = {
        {DeviceListing{}, R"({"devices": []})"},
        {DeviceStatus{}, R"({"interfaces": []})"},
        {EthConfig{EthConfig::Kind::Configured, {}}, R"({"speeds": [], "roles": [], "roles_text": [], "aneg": false})"},
        {EthConfig{EthConfig::Kind::Supported, {}},
         R"({"supported": {"speeds": [], "roles": [], "roles_text": [], "aneg": false}})"},
        {NotSupportedByInterface{}, R"({"supported": null})"},
    };
    for (const auto &[result, expected] : cases)
        EXPECT_EQ(to_json(result), versioned(json::parse(expected))) << expected;
}

// json_line gives compact JSON on one line. The newline in the data becomes \n and the quote
// becomes \", the invalid byte 0xff is replaced by the three bytes shown, and the valid two-byte
// character passes through raw. schema_version comes last. Parsing the line back returns the
// string with the replacement in place.
TEST(JsonRender, LinesAreSingleAndValidWhateverBytesADeviceSent) {
    const std::string line = json_line(TextResult{TextResult::Field::Name, "a\xff\nb\"\xc3\xbc"});
    EXPECT_EQ(line, "{\"name\":\"a\xef\xbf\xbd\\nb\\\"\xc3\xbc\",\"schema_version\":1}");
    EXPECT_EQ(json::parse(line)["name"], "a\xef\xbf\xbd\nb\"\xc3\xbc");
}

// Every kind an error object or a failure can name is one the schema
// allows, so a new error cannot slip past the scripts' contract.
TEST(JsonRender, EveryErrorKindIsInTheSchema) {
    std::ifstream file(std::string(OV_JSON_SCHEMA_DIR) + "/error.json");
    // Parsing without exceptions turns a missing or malformed schema file into a discarded value,
    // which the is_object check then stops.
    const json schema = json::parse(file, nullptr, false);
    ASSERT_TRUE(schema.is_object());
    const json &allowed = schema["$defs"]["kind"]["enum"];
    std::set<std::string> words;
    // Program kinds are taken by value from 0 through SessionInputFailed. ApiError is skipped
    // because its word comes from the client error it wraps, and the next loop covers client kinds
    // 0 through Cancelled.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(Error::Kind::SessionInputFailed); ++k)
        if (static_cast<Error::Kind>(k) != Error::Kind::ApiError)
            words.insert(error_kind_word(Error{static_cast<Error::Kind>(k)}));
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(ClientKind::Cancelled); ++k)
        words.insert(error_kind_word(Error::api(ClientError{static_cast<ClientKind>(k), {}})));
    for (const std::string &word : words)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), word), allowed.end()) << word;
    // Every word is in the enum and the two counts are equal, so the schema names no kind beyond
    // these, as long as its enum has no repeats.
    EXPECT_EQ(words.size(), allowed.size());
}

// Machine words are lower case with underscores, one per value, and the
// speeds and roles a configuration shows are words its own syntax takes
// back: what a script reads it can pass to set-eth-config.
TEST(JsonWords, WordsAreDistinctAndConfigurationsReadBack) {
    const std::regex kWord("[a-z0-9_]+");
    std::vector<std::string> roles;
    for (const EthRole role : {EthRole::Leader, EthRole::LeaderPreferred, EthRole::Follower, EthRole::FollowerPreferred})
        roles.emplace_back(role_word(role));
    std::vector<std::string> tc10;
    // Code 4 stands for every unknown state, giving five distinct words.
    for (std::uint8_t code = 0; code <= 4; ++code) tc10.emplace_back(tc10_state_word({code}));
    const std::vector<std::vector<std::string>> tables{
        roles,
        {std::string(link_word(EthLinkState::Up)), std::string(link_word(EthLinkState::Down))},
        {std::string(interface_type_word(InterfaceType::T1)), std::string(interface_type_word(InterfaceType::T))},
        tc10,
    };
    // Within each table, every word must match the pattern and no two words may be equal.
    for (const auto &table : tables) {
        for (const std::string &word : table) EXPECT_TRUE(std::regex_match(word, kWord)) << word;
        EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), table.size()) << table.front();
    }

    // For each full-duplex speed and each of the two roles, passing the speed's mbps number and
    // the role word to parse_eth_config must give back exactly that one speed and that one role.
    for (const EthLinkSpeed speed : {EthLinkSpeed::Mbit10FullDuplex, EthLinkSpeed::Mbit100FullDuplex,
                                     EthLinkSpeed::Mbit1000FullDuplex}) {
        EXPECT_EQ(duplex_word(speed), "full");
        for (const EthRole role : {EthRole::Leader, EthRole::Follower}) {
            const auto parsed = parse_eth_config({std::to_string(speed_mbps(speed)), std::string(role_word(role))});
            ASSERT_TRUE(parsed.has_value()) << speed_mbps(speed) << " " << role_word(role);
            EXPECT_EQ(parsed->speeds, std::vector<EthLinkSpeed>{speed});
            EXPECT_EQ(parsed->roles, std::vector<EthRole>{role});
        }
    }
    // Half-duplex speeds report the same mbps as the full ones but the duplex word "half". That
    // word is refused by parse_eth_config, so these speeds are left out of the round trip.
    const std::pair<EthLinkSpeed, unsigned> halves[] = {{EthLinkSpeed::Mbit10HalfDuplex, 10},
                                                        {EthLinkSpeed::Mbit100HalfDuplex, 100},
                                                        {EthLinkSpeed::Mbit1000HalfDuplex, 1000}};
    for (const auto &[speed, mbps] : halves) {
        EXPECT_EQ(speed_mbps(speed), mbps);
        EXPECT_EQ(duplex_word(speed), "half");
    }
}

}  // namespace
}  // namespace ov_client
