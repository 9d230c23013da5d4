// The configuration word syntax of set-eth-config: which words select which
// speeds and roles, and the exact text of a refused word list.
#include <gtest/gtest.h>

#include "eth_config_words.hpp"

namespace ov_client {
namespace {

using ov_sdk_protocol::EthInterfaceConfig;
using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthRole;
using Words = std::vector<std::string>;

// Short aliases keep each expected configuration on one table row.
constexpr auto M10 = EthLinkSpeed::Mbit10FullDuplex;
constexpr auto M100 = EthLinkSpeed::Mbit100FullDuplex;
constexpr auto M1000 = EthLinkSpeed::Mbit1000FullDuplex;
constexpr auto L = EthRole::Leader;
constexpr auto F = EthRole::Follower;

// Case never matters. A speed may be a bare number or carry an mb or mbit suffix. Leader, master,
// l and m give a leader role; follower, slave, f and s give a follower. aneg sets
// auto-negotiation, which is false without it. Words may come in any order.
TEST(EthConfigWords, ParsesSpeedsRolesAndAneg) {
    // Speeds and roles keep the order and repeats of the words. For example, "10mb 100Mb 1000mB
    // slave S m l" yields three speeds and four roles, F, F, L, L, and "10mbit" followed by "10"
    // yields M10 twice.
    const std::pair<Words, EthInterfaceConfig> cases[] = {
        {{"100", "Leader", "aneg"}, {{M100}, {L}, true}},
        {{"10", "100", "1000", "f"}, {{M10, M100, M1000}, {F}, false}},
        {{"1000MBIT", "MASTER", "ANEG"}, {{M1000}, {L}, true}},
        {{"10mb", "100Mb", "1000mB", "slave", "S", "m", "l"},
         {{M10, M100, M1000}, {F, F, L, L}, false}},
        {{"follower", "10mbit", "10", "aneg", "leader"}, {{M10, M10}, {F, L}, true}},
    };
    for (const auto &[words, expected] : cases) {
        auto parsed = parse_eth_config(words);
        // ASSERT leaves the test on a refused list, so *parsed is never read from an empty result;
        // debug_list names the words that failed.
        ASSERT_TRUE(parsed.has_value()) << debug_list(words);
        EXPECT_EQ(*parsed, expected) << debug_list(words);
    }
}

// A word outside the syntax refuses the whole list, even beside a speed and
// a role: "auto" dropped would switch auto-negotiation off.
TEST(EthConfigWords, RefusesWordsWithoutSpeedOrRoleAndWordsItDoesNotKnow) {
    // A refused list reports its words in debug_list form inside quotes. This covers an empty
    // list, a list with a role but no speed, unknown words such as "half", "auto" or "autoneg", a
    // bare "100m" or "1g", and a lone "mbit".
    const std::pair<Words, std::string> cases[] = {
        {{"100", "foo"}, R"(Failed to parse ethernet config "["100", "foo"]")"},
        {{}, R"(Failed to parse ethernet config "[]")"},
        {{"Leader", "aneg"}, R"(Failed to parse ethernet config "["Leader", "aneg"]")"},
        {{"100", "half"}, R"(Failed to parse ethernet config "["100", "half"]")"},
        {{"a\"b", "c\\d", "100"}, R"(Failed to parse ethernet config "["a\"b", "c\\d", "100"]")"},
        {{"100", "leader", "auto"}, R"(Failed to parse ethernet config "["100", "leader", "auto"]")"},
        {{"100", "Leader", "autoneg"}, R"(Failed to parse ethernet config "["100", "Leader", "autoneg"]")"},
        {{"100", "half", "leader"}, R"(Failed to parse ethernet config "["100", "half", "leader"]")"},
        {{"follower", "10", "foo", "aneg"}, R"(Failed to parse ethernet config "["follower", "10", "foo", "aneg"]")"},
        {{"100m", "1g", "mbit", "100", "s"}, R"(Failed to parse ethernet config "["100m", "1g", "mbit", "100", "s"]")"},
    };
    for (const auto &[words, text] : cases) {
        auto parsed = parse_eth_config(words);
        ASSERT_FALSE(parsed.has_value()) << text;
        // The refusal must be a config_parse error holding this exact text, so the words a user
        // typed appear in the error.
        EXPECT_EQ(parsed.error(), Error::config_parse(text));
    }
}

// Each word is quoted and the words are joined by a comma and a space. An empty word shows as "",
// spaces stay as they are, and a tab is written as \t.
TEST(EthConfigWords, DebugListQuotesEachWord) {
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"x"}), R"(["x"])");
    EXPECT_EQ(debug_list({"", "a b", "tab\t"}), R"(["", "a b", "tab\t"])");
}

}  // namespace
}  // namespace ov_client
