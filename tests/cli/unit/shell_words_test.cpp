// Splitting interactive input lines into words: quoting, escapes, comments
// and the malformed lines that must be refused rather than guessed at.
#include <gtest/gtest.h>

#include "shell_words.hpp"

namespace ov_client {
namespace {

using Words = std::vector<std::string>;

// One input line and the exact words it must split into; an empty list means the line holds no
// words, which differs from the single empty word that '' or "" yields.
struct SplitCase {
    std::string line;
    Words words;
};

TEST(ShellWords, SplitsLikeThePosixShell) {
    const SplitCase cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a b", {"a", "b"}},
        {"  a\t\tb\nc  ", {"a", "b", "c"}},
        {"'a b' c", {"a b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"''", {""}},
        {"\"\" x", {"", "x"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"'a\\b'", {"a\\b"}},
        {"'a\"b'", {"a\"b"}},
        {"\"a'b\"", {"a'b"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"\\$ \\` \\\\\"", {"$ ` \\"}},
        {"\"\\a\\n\"", {"\\a\\n"}},
        {"\"a\\\nb\"", {"ab"}},
        {"a\\ b", {"a b"}},
        {"\\'x", {"'x"}},
        {"\\#x", {"#x"}},
        {"a\\\nb", {"ab"}},
        {"a # comment 'unclosed", {"a"}},
        {"# only a comment", {}},
        {"a#b c", {"a#b", "c"}},
        {"'#x' y", {"#x", "y"}},
        {"$HOME * ~ `x` $(y)", {"$HOME", "*", "~", "`x`", "$(y)"}},
        {"set-nickname 5 \"my box\"", {"set-nickname", "5", "my box"}},
        {"grüße 'ünï'", {"grüße", "ünï"}},
    };
    for (const SplitCase &c : cases) {
        auto words = split_shell_words(c.line);
        // ASSERT ends the test at the first line that does not split, so the result is never
        // dereferenced when empty.
        ASSERT_TRUE(words.has_value()) << c.line;
        EXPECT_EQ(*words, c.words) << c.line;
    }
}

TEST(ShellWords, RefusesUnclosedQuotesAndTrailingBackslash) {
    // Each line leaves a quote open or ends on a backslash with nothing to escape; in "\"a\\\""
    // the escaped quote cannot close the string.
    for (const char *line : {"\"abc", "'abc", "a \"b c", "abc\\", "\"abc\\", "x '", "\"a\\\""}) {
        EXPECT_FALSE(split_shell_words(line).has_value()) << line;
    }
}

}  // namespace
}  // namespace ov_client
