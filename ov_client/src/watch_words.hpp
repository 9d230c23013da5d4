// The machine words of the watch events' JSON Lines: link, speed, duplex and
// role as the other JSON documents give them, the EAN as its digits, and one
// word per kind of change.
#pragma once

#include <cstdint>
#include <string>

#include "ov_sdk_client/watch.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_client {

// The version of the JSON documents' layout, in every document.
inline constexpr int kSchemaVersion = 1;

const char *link_word(ov_sdk_protocol::EthLinkState state);      // "up", "down"
unsigned speed_mbps(ov_sdk_protocol::EthLinkSpeed speed);        // 10, 100, 1000
const char *duplex_word(ov_sdk_protocol::EthLinkSpeed speed);    // "full", "half"
const char *role_word(ov_sdk_protocol::EthRole role);            // "leader", "leader_preferred", ...
const char *change_word(ov_sdk_client::WatchChange change);      // "appeared", "link", ...
// The 13 digits of a BCD EAN, e.g. "4012345678901".
std::string ean_digits(std::uint64_t ean);

}  // namespace ov_client
