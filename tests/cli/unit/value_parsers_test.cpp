// Numbers and texts typed on the command line: only plain decimal digits
// within 64 bits pass, and texts must be UTF-8.
#include <gtest/gtest.h>

#include "value_parsers.hpp"

namespace ov_client {
namespace {

TEST(ValueParsers, AcceptsDecimalDigitsWithinSixtyFourBits) {
    // Leading zeros are ignored even past twenty digits, so text length alone never decides
    // overflow; 18446744073709551615 is the largest 64-bit value and must still pass.
    const std::pair<const char *, std::uint64_t> cases[] = {
        {"0", 0},
        {"7", 7},
        {"0012345", 12345},
        {"010", 10},
        {"00000000000000000000000018446744073709551615", 18446744073709551615u},
        {"18446744073709551615", 18446744073709551615u},
        {"1844674407370955161", 1844674407370955161u},
    };
    for (const auto &[text, value] : cases) {
        auto parsed = parse_u64(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, value) << text;
    }
}

TEST(ValueParsers, RefusesSignsOtherBasesAndOverflow) {
    // Refused are signs, surrounding spaces, exponents, hex, fractions and non-ASCII digits, and
    // any value above the 64-bit maximum, e.g. 18446744073709551616 is that maximum plus one.
    for (const char *text :
         {"", "-1", "+1", " 1", "1 ", "abc", "1e3", "0x10", "1.0", "١٢", "18446744073709551616",
          "99999999999999999999", "184467440737095516150"}) {
        EXPECT_FALSE(parse_u64(text).has_value()) << text;
    }
}

TEST(ValueParsers, RecognisesUtf8) {
    for (const char *text : {"", "plain", "grüße", "日本", "😀", "\x7f"})
        EXPECT_TRUE(is_valid_utf8(text)) << text;
    // Refused are a lone 0xFF, a lead byte cut short, a stray continuation byte, an overlong form,
    // a surrogate and a code point beyond U+10FFFF.
    for (const char *text :
         {"\xff", "\xc3", "a\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(is_valid_utf8(text)) << text;
}

}  // namespace
}  // namespace ov_client
