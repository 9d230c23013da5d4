// The machine words of ov_client's JSON documents: one stable lower-case
// word per enumeration value, written beside the display text that
// printed_names.hpp gives, and the version every document carries. Any
// command that writes JSON takes its words from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ov_sdk_protocol/types.hpp"

namespace ov_client {

// The "schema_version" of every document; docs/schemas holds the schemas.
// It grows when a key is renamed or removed or a value changes its meaning.
inline constexpr int kJsonSchemaVersion = 1;

// "leader", "leader_preferred", "follower", "follower_preferred".
std::string_view role_word(ov_sdk_protocol::EthRole role);
// "up", "down".
std::string_view link_word(ov_sdk_protocol::EthLinkState state);
// "t1", "t".
std::string_view interface_type_word(ov_sdk_protocol::InterfaceType type);
// 10, 100 or 1000: the word the set-eth-config syntax takes for it.
unsigned speed_mbps(ov_sdk_protocol::EthLinkSpeed speed);
// "full", "half".
std::string_view duplex_word(ov_sdk_protocol::EthLinkSpeed speed);
// "normal", "sleep", "sleep_failed", "sleep_aborted", and "unknown" for a
// state past the four the devices define (its number is under "code").
std::string_view tc10_state_word(ov_sdk_protocol::Tc10State state);

// The EAN's digits as a string, "4012345678901": the 13 packed 4-bit digits
// one character each. A nibble that is no decimal digit shows as a-f, and
// bits 52-55, when set, add a 14th character in front, so the string
// always gives back the number the device sent.
std::string ean_digits(std::uint64_t ean);

}  // namespace ov_client
