// Typed forms of the wire's numbers: service status, link-mode bit sets,
// interface status, texts, and the mapping of packet-layer statuses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ov_protocol.h"
#include "ov_sdk_protocol/error.hpp"
#include "ov_sdk_protocol/service_status.hpp"
#include "ov_sdk_protocol/types.hpp"
#include "ov_sdk_protocol/unpack.hpp"
#include "typed_printers.hpp"

using namespace ov_sdk_protocol;

namespace {

// The message every both-duplex refusal carries, shared by several cases.
const std::string both_duplexes = "Unable to convert both full and half duplex at the same time";

// Expected message for an unmapped status: its constant name when the wire value has one,
// otherwise the decimal number.
std::string unmapped(const std::string &what) {
    return "ServiceStatus mapping for " + what + " not yet implemented";
}

// Mapped kinds carry an empty message. Values 1, 7, 20 and 21 are named but unmapped. Values 22
// and above have no name.
TEST(ServiceStatusFromWire, MappedUnmappedAndUnnamed) {
    using K = ServiceStatus::Kind;
    const struct {
        std::uint32_t wire;
        ServiceStatus expected;
    } cases[] = {
        {0, {K::Success, ""}},
        {1, {K::Unmapped, unmapped("OV_SERVICE_STATUS_NOT_IMPLEMENTED")}},
        {2, {K::UnspecifiedError, ""}},
        {3, {K::OperationFailed, ""}},
        {4, {K::OperationNotPermitted, ""}},
        {5, {K::OperationNotSupportedByDevice, ""}},
        {6, {K::OperationNotSupportedByInterface, ""}},
        {7, {K::Unmapped, unmapped("OV_SERVICE_STATUS_NOT_CONNECTED")}},
        {20, {K::Unmapped, unmapped("OV_SERVICE_STATUS_PROTOCOL_ERROR")}},
        {21, {K::Unmapped, unmapped("OV_SERVICE_STATUS_MAX")}},
        {22, {K::Unmapped, unmapped("22")}},
        {65535, {K::Unmapped, unmapped("65535")}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ServiceStatus::from_wire(c.wire), c.expected) << c.wire;
    }
}

// Zero becomes a value. Any other status becomes a service_status error, here
// OperationNotSupportedByDevice with an empty message.
TEST(ServiceStatusFromWire, IntoResult) {
    EXPECT_TRUE(service_status_into_result(0).has_value());
    const auto failed = service_status_into_result(5);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              Error::service_status({ServiceStatus::Kind::OperationNotSupportedByDevice, ""}));
}

// Only these two statuses get their own kinds. Each of the five listed below becomes
// protocol_status and keeps its number.
TEST(ErrorFromStatus, VersionRefusalsHaveVariantsEverythingElseCarriesItsNumber) {
    EXPECT_EQ(Error::from_status(OV_PROTOCOL_STATUS_NOT_IMPLEMENTED).kind,
              Error::Kind::NotInProtocolVersion);
    EXPECT_EQ(Error::from_status(OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION).kind,
              Error::Kind::UnfamiliarProtocolVersion);
    for (auto s : {OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL, OV_PROTOCOL_STATUS_PROTOCOL_ERROR,
                   OV_PROTOCOL_STATUS_SERVICE_API_ERROR, OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
                   OV_PROTOCOL_STATUS_RESERVED}) {
        EXPECT_EQ(Error::from_status(s), Error::protocol_status(s)) << s;
        EXPECT_EQ(Error::from_status(s).number, static_cast<std::uint32_t>(s));
    }
}

struct ConfigCase {
    std::uint32_t link_mode;
    std::optional<EthInterfaceConfig> config;  // empty: the duplex error
};

// Bit layout implied by the cases: 0x1, 0x2 and 0x4 are 10, 100 and 1000 Mbit; 0x40 is half and
// 0x80 is full duplex; 0x100 is follower, 0x200 is leader, and 0x400 sets the last field. For
// example, 0x0683 = 0x400|0x200|0x80|0x2|0x1. A speed without a duplex bit reads as half (0x0002).
// Both duplex bits are refused even with no speed (0x04C0).
TEST(EthInterfaceConfigConversion, FromLinkMode) {
    using S = EthLinkSpeed;
    using R = EthRole;
    const ConfigCase cases[] = {
        {0x0683,
         EthInterfaceConfig{{S::Mbit10FullDuplex, S::Mbit100FullDuplex}, {R::Leader}, true}},
        {0x0342, EthInterfaceConfig{{S::Mbit100HalfDuplex}, {R::Leader, R::Follower}, false}},
        {0x0002, EthInterfaceConfig{{S::Mbit100HalfDuplex}, {}, false}},
        {0x0087,
         EthInterfaceConfig{
             {S::Mbit10FullDuplex, S::Mbit100FullDuplex, S::Mbit1000FullDuplex}, {}, false}},
        {0xF838, EthInterfaceConfig{}},  // only bits that mean nothing
        {0, EthInterfaceConfig{}},
        {0x00C1, std::nullopt},
        {0x04C0, std::nullopt},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.link_mode);
        const auto config = EthInterfaceConfig::try_from(c.link_mode);
        if (c.config) {
            ASSERT_TRUE(config.has_value());
            EXPECT_EQ(*config, *c.config);
        } else {
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(config.error(), Error::conversion(both_duplexes));
        }
    }
}

// Encoding ORs each speed's and role's bits, so 1000 half plus both preferred roles gives
// 0x04|0x40|0x200|0x100 = 0x344. A repeated speed collapses: 0x400|0x80|0x01 = 0x481.
TEST(EthInterfaceConfigConversion, IntoLinkMode) {
    using S = EthLinkSpeed;
    using R = EthRole;
    EXPECT_EQ((EthInterfaceConfig{
                   {S::Mbit1000HalfDuplex}, {R::LeaderPreferred, R::FollowerPreferred}, false})
                  .into_link_mode(),
              0x0344u);
    EXPECT_EQ(EthInterfaceConfig{}.into_link_mode(), 0u);
    EXPECT_EQ(
        (EthInterfaceConfig{{S::Mbit10FullDuplex, S::Mbit10FullDuplex}, {}, true}).into_link_mode(),
        0x0481u);
    // Mixed duplexes set both bits, which decoding then refuses.
    const std::uint32_t mixed =
        EthInterfaceConfig{{S::Mbit10FullDuplex, S::Mbit100HalfDuplex}, {}, false}.into_link_mode();
    EXPECT_EQ(mixed, 0x00C3u);
    EXPECT_FALSE(EthInterfaceConfig::try_from(mixed).has_value());

    EthInterfaceConfig built;
    built.add_speed(S::Mbit100FullDuplex);
    built.add_role(R::Follower);
    EXPECT_EQ(std::move(built).into_link_mode(), 0x0182u);
}

// Checks every 11-bit mode. Decoding fails exactly when 0x40 and 0x80 are both set. Otherwise the
// speed, role and 0x400 bits (mask 0x707) come back unchanged. The duplex comes back as 0x80 if
// full was set, 0x40 if it was not, and is dropped when no speed bit remains, so 0x002 returns
// 0x042 and 0x080 returns 0.
TEST(EthInterfaceConfigConversion, RoundTripKeepsSpeedRoleAndAnegBits) {
    for (std::uint32_t m = 0; m <= 0x7FF; ++m) {
        const auto config = EthInterfaceConfig::try_from(m);
        if (!config) {
            EXPECT_EQ(m & 0xC0u, 0xC0u) << m;
            continue;
        }
        const std::uint32_t back = EthInterfaceConfig(*config).into_link_mode();
        const std::uint32_t kept = m & 0x707u;
        const std::uint32_t duplex = (m & 0x07u) == 0 ? 0 : ((m & 0x80u) != 0 ? 0x80u : 0x40u);
        EXPECT_EQ(back, kept | duplex) << m;
    }
}

// The lowest set speed bit wins: 0x87 yields 10 Mbit full. A lone speed bit is half duplex, a
// duplex bit with no speed is missing a speed, and both duplex bits are refused.
TEST(EthLinkSpeedConversion, LowestSpeedWinsAndDuplexMustBeOne) {
    EXPECT_EQ(eth_link_speed_try_from(0x87), EthLinkSpeed::Mbit10FullDuplex);
    EXPECT_EQ(eth_link_speed_try_from(0x04), EthLinkSpeed::Mbit1000HalfDuplex);
    EXPECT_EQ(eth_link_speed_try_from(0x46), EthLinkSpeed::Mbit100HalfDuplex);
    EXPECT_EQ(eth_link_speed_try_from(0x84), EthLinkSpeed::Mbit1000FullDuplex);
    EXPECT_EQ(eth_link_speed_try_from(0x80).error(), Error::conversion("Missing valid speed"));
    EXPECT_EQ(eth_link_speed_try_from(0xC1).error(), Error::conversion(both_duplexes));
}

// The casts rely on EthLinkSpeed's order: 10 full, 10 half, 100 full, and so on. Each preferred
// role shares its plain role's bit.
TEST(LinkModeBits, EverySpeedAndRole) {
    const std::array<std::uint32_t, 6> speeds{0x81, 0x41, 0x82, 0x42, 0x84, 0x44};
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        EXPECT_EQ(link_mode_bits(static_cast<EthLinkSpeed>(i)), speeds[i]) << i;
    }
    EXPECT_EQ(link_mode_bits(EthRole::Leader), 0x200u);
    EXPECT_EQ(link_mode_bits(EthRole::LeaderPreferred), 0x200u);
    EXPECT_EQ(link_mode_bits(EthRole::Follower), 0x100u);
    EXPECT_EQ(link_mode_bits(EthRole::FollowerPreferred), 0x100u);
}

struct StatusCase {
    ov_eth_interface_status_t wire;
    std::expected<InterfaceStatus, Error> typed;
};

// Wire fields in order: interface type, link state, link mode. Type 7 also yields T, while type 1
// and link state 2 are refused. Mode 0x0304 has both role bits and decodes as Leader with 1000
// half duplex.
TEST(InterfaceStatusConversion, FromTheStatusRecord) {
    const StatusCase cases[] = {
        {{0, 1, 0x0282},
         InterfaceStatus{InterfaceType::T1, EthLinkState::Up, EthRole::Leader,
                         EthLinkSpeed::Mbit100FullDuplex}},
        {{2, 0, 0x0101},
         InterfaceStatus{InterfaceType::T, EthLinkState::Down, EthRole::Follower,
                         EthLinkSpeed::Mbit10HalfDuplex}},
        {{7, 0, 0x0304},
         InterfaceStatus{InterfaceType::T, EthLinkState::Down, EthRole::Leader,
                         EthLinkSpeed::Mbit1000HalfDuplex}},
        {{1, 1, 0x0282},
         std::unexpected(
             Error::conversion("Encountered unknown interface type _OV_INTERFACE_RESERVED_1"))},
        {{0, 2, 0x81},
         std::unexpected(
             Error::conversion("Failed to convert ov_eth_link_state_t to EthLinkState"))},
        {{0, 0, 0}, std::unexpected(Error::conversion("Missing valid speed"))},
        {{0, 1, 0xC2}, std::unexpected(Error::conversion(both_duplexes))},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.wire.interface_type << "/" << c.wire.link_state
                                          << "/" << c.wire.link_mode);
        EXPECT_EQ(InterfaceStatus::try_from(c.wire), c.typed);
    }
}

// The Ethernet-only status accepts type 1, which InterfaceStatus refuses.
TEST(InterfaceStatusConversion, EthernetPartIgnoresTheType) {
    const auto eth = EthInterfaceStatus::try_from({1, 1, 0x0284});
    ASSERT_TRUE(eth.has_value());
    EXPECT_EQ(*eth, (EthInterfaceStatus{EthLinkState::Up, EthRole::Leader,
                                        EthLinkSpeed::Mbit1000FullDuplex}));
    EXPECT_EQ(interface_type_try_from(0), InterfaceType::T1);
    EXPECT_EQ(interface_type_try_from(2), InterfaceType::T);
}

// The rest of the 128 bytes stays zero, so shorter texts end with a NUL.
std::array<std::uint8_t, 128> buffer_of(const std::string &bytes) {
    std::array<std::uint8_t, 128> buffer{};
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return buffer;
}

// Decoding stops at the first NUL. 128 non-NUL bytes with no terminator are refused, and a
// NUL-terminated sequence that is not valid UTF-8 fails conversion.
TEST(StringFromBytes, UpToTheFirstNul) {
    EXPECT_EQ(string_from_bytes(buffer_of("abc")), "abc");
    EXPECT_EQ(string_from_bytes(buffer_of(std::string("ab\0cd", 5))), "ab");
    EXPECT_EQ(string_from_bytes(buffer_of("")), "");
    EXPECT_EQ(string_from_bytes(buffer_of(std::string(127, 'z'))), std::string(127, 'z'));
    EXPECT_EQ(string_from_bytes(buffer_of(std::string(128, 'z'))).error(),
              Error::text_error("Failed to decode utf-8 from bytes"));
    EXPECT_EQ(string_from_bytes(buffer_of("a\xC3")).error(),
              Error::text_error("Failed to convert cstring to native String"));
}

}  // namespace
