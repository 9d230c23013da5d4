// The command-line syntax of an Ethernet configuration: speed words, role
// words and "aneg", in any case and order; any other word is refused.
#include "eth_config_words.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace ov_client {

namespace {

using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthRole;

struct SpeedWord {
    std::string_view word;
    EthLinkSpeed speed;
};

constexpr std::array<SpeedWord, 9> kSpeedWords{{
    {"10", EthLinkSpeed::Mbit10FullDuplex},
    {"10mb", EthLinkSpeed::Mbit10FullDuplex},
    {"10mbit", EthLinkSpeed::Mbit10FullDuplex},
    {"100", EthLinkSpeed::Mbit100FullDuplex},
    {"100mb", EthLinkSpeed::Mbit100FullDuplex},
    {"100mbit", EthLinkSpeed::Mbit100FullDuplex},
    {"1000", EthLinkSpeed::Mbit1000FullDuplex},
    {"1000mb", EthLinkSpeed::Mbit1000FullDuplex},
    {"1000mbit", EthLinkSpeed::Mbit1000FullDuplex},
}};

struct RoleWord {
    std::string_view word;
    EthRole role;
};

constexpr std::array<RoleWord, 8> kRoleWords{{
    {"leader", EthRole::Leader},
    {"master", EthRole::Leader},
    {"l", EthRole::Leader},
    {"m", EthRole::Leader},
    {"follower", EthRole::Follower},
    {"slave", EthRole::Follower},
    {"f", EthRole::Follower},
    {"s", EthRole::Follower},
}};

constexpr std::string_view kAnegWord = "aneg";

// Every configuration word is ASCII, and the only non-ASCII letter whose
// lower case is ASCII is the Kelvin sign (to "k", in no word), so lowering
// ASCII letters matches exactly the words full Unicode lower-casing would.
std::string ascii_lower(std::string_view word) {
    std::string lowered(word);
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

std::vector<std::string> eth_config_vocabulary() {
    std::vector<std::string> words;
    for (const SpeedWord &entry : kSpeedWords) words.emplace_back(entry.word);
    for (const RoleWord &entry : kRoleWords) words.emplace_back(entry.word);
    words.emplace_back(kAnegWord);
    return words;
}

std::string debug_list(const std::vector<std::string> &words) {
    std::vector<std::string> quoted;
    quoted.reserve(words.size());
    for (const std::string &word : words) quoted.push_back(ov_sdk_client::debug_quote(word));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> parse_eth_config(
    const std::vector<std::string> &words) {
    std::vector<std::string> lowered;
    lowered.reserve(words.size());
    for (const std::string &word : words) lowered.push_back(ascii_lower(word));

    // A word the syntax does not know is refused rather than dropped: "auto"
    // or "half" meant something to the one who typed it, and setting the
    // interface without it would report success for a configuration never
    // asked for.
    const std::vector<std::string> vocabulary = eth_config_vocabulary();
    const bool all_known = std::ranges::all_of(lowered, [&](const std::string &word) {
        return std::ranges::find(vocabulary, word) != vocabulary.end();
    });

    ov_sdk_protocol::EthInterfaceConfig config;
    for (const std::string &word : lowered)
        for (const SpeedWord &entry : kSpeedWords)
            if (word == entry.word) config.add_speed(entry.speed);
    for (const std::string &word : lowered)
        for (const RoleWord &entry : kRoleWords)
            if (word == entry.word) config.add_role(entry.role);
    if (!all_known || config.speeds.empty() || config.roles.empty()) {
        return std::unexpected(Error::config_parse(
            fmt::format("Failed to parse ethernet config \"{}\"", debug_list(words))));
    }
    for (const std::string &word : lowered)
        if (word == kAnegWord) config.aneg = true;
    return config;
}

}  // namespace ov_client
