// Each word table is indexed by its enumeration's value.
#include "watch_words.hpp"

#include <algorithm>
#include <array>

#include "ov_sdk_client/util.hpp"

namespace ov_client {
namespace {

struct SpeedWords {
    unsigned mbps;
    const char *duplex;
};

// Rows must follow EthLinkSpeed's numbering, because speed_mbps and duplex_word index this table
// by the enumerator's value; for example, value 3 selects {100, "half"}.
constexpr std::array<SpeedWords, 6> kSpeeds{{
    {10, "full"},
    {10, "half"},
    {100, "full"},
    {100, "half"},
    {1000, "full"},
    {1000, "half"},
}};

constexpr std::array<const char *, 4> kRoles{{"leader", "leader_preferred", "follower", "follower_preferred"}};
constexpr std::array<const char *, 2> kLinks{{"up", "down"}};
// Entries follow WatchChange's numbering. change_word returns the entry at the change's value, so
// inserting a word shifts every later change's word.
constexpr std::array<const char *, 9> kChanges{{
    "appeared",
    "left",
    "unreachable",
    "back",
    "link",
    "speed",
    "role",
    "nickname",
    "firmware_version",
}};

}  // namespace

// at() throws std::out_of_range for an enumerator value beyond its table's end, rather than
// reading past the array.
const char *link_word(ov_sdk_protocol::EthLinkState state) { return kLinks.at(static_cast<std::size_t>(state)); }
unsigned speed_mbps(ov_sdk_protocol::EthLinkSpeed speed) { return kSpeeds.at(static_cast<std::size_t>(speed)).mbps; }
const char *duplex_word(ov_sdk_protocol::EthLinkSpeed speed) {
    return kSpeeds.at(static_cast<std::size_t>(speed)).duplex;
}
const char *role_word(ov_sdk_protocol::EthRole role) { return kRoles.at(static_cast<std::size_t>(role)); }
const char *change_word(ov_sdk_client::WatchChange change) {
    return kChanges.at(static_cast<std::size_t>(change));
}

// Takes format_ean's text and drops every '-' from it, so the JSON carries the bare digits.
std::string ean_digits(std::uint64_t ean) {
    std::string text = ov_sdk_client::format_ean(ean);
    std::erase(text, '-');
    return text;
}

}  // namespace ov_client
