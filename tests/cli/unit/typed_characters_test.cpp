// Typed bytes through the terminal editor's characters and back: every byte
// sequence returns unchanged; only bytes outside UTF-8 need stand-ins.
#include <gtest/gtest.h>

#include <algorithm>

#include "typed_characters.hpp"
#include "value_parsers.hpp"

namespace ov_client {
namespace {

using namespace std::string_literals;

TEST(TypedCharacters, EveryByteSequenceComesBackUnchanged) {
    const std::string cases[] = {
        "",
        "device get-name 1"s,
        "a\0b"s,
        "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
        "ab\xff" "cd",
        "\xc3",               // cut short at the end
        "\xc3z",              // cut short by another character
        "\xe2\x82z",
        "\xc0\xaf",           // overlong
        "\xe0\x80\xaf",       // overlong
        "\xed\xa0\x80",       // a surrogate
        "\xf4\x90\x80\x80",   // beyond U+10FFFF
        "\xf5\x80\x80\x80",
        "\x80\xbf",           // continuation bytes alone
        "\xed\xb3\xbf",       // encodes a stand-in's own code point
    };
    for (const std::string &bytes : cases) {
        const std::wstring characters = decode_typed_all(bytes);
        EXPECT_EQ(encode_typed(characters), bytes) << testing::PrintToString(bytes);
        const bool stand_ins = std::ranges::any_of(
            characters, [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
        EXPECT_EQ(stand_ins, !is_valid_utf8(bytes)) << testing::PrintToString(bytes);
    }
}

TEST(TypedCharacters, WaitsForTheRestOfASequenceUnlessInputEnded) {
    EXPECT_FALSE(decode_typed("", false).has_value());
    EXPECT_FALSE(decode_typed("\xe2\x82", false).has_value());
    const auto whole = decode_typed("\xe2\x82\xac", false);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->character, L'\x20ac');
    EXPECT_EQ(whole->bytes, 3u);
}

}  // namespace
}  // namespace ov_client
