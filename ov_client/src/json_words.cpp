// The machine words of the JSON documents, as tables indexed by the
// enumeration's value (the same order as printed_names.cpp).
#include "json_words.hpp"

#include <array>

#include <fmt/format.h>

namespace ov_client {

namespace {

using ov_sdk_protocol::EthLinkSpeed;

// Each table is indexed by the enumeration's numeric value, so its entries must follow the
// enumeration's order; the static_asserts below check only the length.
constexpr std::array<std::string_view, 4> kRoleWords{"leader", "leader_preferred", "follower",
                                                     "follower_preferred"};
constexpr std::array<std::string_view, 2> kLinkWords{"up", "down"};
constexpr std::array<std::string_view, 2> kInterfaceTypeWords{"t1", "t"};
constexpr std::array<std::string_view, 4> kTc10StateWords{"normal", "sleep", "sleep_failed",
                                                          "sleep_aborted"};
constexpr std::string_view kUnknownTc10State = "unknown";

// One row per link speed value, so speed_mbps and duplex_word read the same row and always agree
// for a given value.
struct SpeedWords {
    unsigned mbps;
    std::string_view duplex;
};

constexpr std::array<SpeedWords, 6> kSpeedWords{{
    {10, "full"},
    {10, "half"},
    {100, "full"},
    {100, "half"},
    {1000, "full"},
    {1000, "half"},
}};

// One word per value, as in printed_names.cpp.
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::EthRole;
using ov_sdk_protocol::InterfaceType;
// Each table must have exactly one entry for every value up to the enumeration's last, so adding a
// value without a word stops the build here. The TC10 table has no such check because
// tc10_state_word bounds its index itself.
static_assert(kSpeedWords.size() == static_cast<std::size_t>(EthLinkSpeed::Mbit1000HalfDuplex) + 1);
static_assert(kRoleWords.size() == static_cast<std::size_t>(EthRole::FollowerPreferred) + 1);
static_assert(kInterfaceTypeWords.size() == static_cast<std::size_t>(InterfaceType::T) + 1);
static_assert(kLinkWords.size() == static_cast<std::size_t>(EthLinkState::Down) + 1);

// The packed digits below bit 56, which the EAN's text form also ends at.
constexpr std::uint64_t kEanBits = (std::uint64_t{1} << 56) - 1;
constexpr int kEanDigits = 13;

}  // namespace

// at() throws std::out_of_range for a value past the table rather than reading beyond it.
std::string_view role_word(ov_sdk_protocol::EthRole role) {
    return kRoleWords.at(static_cast<std::size_t>(role));
}

std::string_view link_word(ov_sdk_protocol::EthLinkState state) {
    return kLinkWords.at(static_cast<std::size_t>(state));
}

std::string_view interface_type_word(ov_sdk_protocol::InterfaceType type) {
    return kInterfaceTypeWords.at(static_cast<std::size_t>(type));
}

unsigned speed_mbps(EthLinkSpeed speed) { return kSpeedWords.at(static_cast<std::size_t>(speed)).mbps; }

std::string_view duplex_word(EthLinkSpeed speed) {
    return kSpeedWords.at(static_cast<std::size_t>(speed)).duplex;
}

// A value of 2 gives "sleep_failed", and a value of 7 gives "unknown".
std::string_view tc10_state_word(ov_sdk_protocol::Tc10State state) {
    return state.value < kTc10StateWords.size() ? kTc10StateWords[state.value] : kUnknownTc10State;
}

// Hex formatting gives one character per packed 4-bit digit, and the width pads with zeros to 13,
// so 0x12 gives "0000000000012". The mask keeps at most 14 nibbles.
std::string ean_digits(std::uint64_t ean) { return fmt::format("{:0{}x}", ean & kEanBits, kEanDigits); }

}  // namespace ov_client
