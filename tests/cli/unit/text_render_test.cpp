// Device texts on their way to a terminal: control characters and broken
// UTF-8 shown as escapes, printable text of any script unchanged. Dates as
// calendar text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "text_render.hpp"

namespace ov_client {
namespace {

TEST(TerminalText, ControlCharactersAreShownAsEscapes) {
    const struct {
        std::string device;
        std::string shown;
    } cases[] = {
        // Printable text, ASCII or not, and backslashes as they are.
        {"Nembra Simulated Device", "Nembra Simulated Device"},
        {"lab \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x8c \\x1b", "lab \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\x8c \\x1b"},
        {"", ""},
        // A window title set, the clipboard written, a line forged.
        {"Box\x1b]0;owned\x07", "Box\\x1b]0;owned\\x07"},
        {"\x1b]52;c;cm0gLXJm\x1b\\", "\\x1b]52;c;cm0gLXJm\\x1b\\"},
        {"Box\n- 1 [S/N:0000001] Fake", "Box\\n- 1 [S/N:0000001] Fake"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\x7f\x1f", "\\t\\r\\x7f\\x1f"},
        // C1 controls (CSI, NEL) as their code points; U+00A0 is printable.
        {"\xc2\x9b" "2J\xc2\x85\xc2\xa0", "\\x9b2J\\x85\xc2\xa0"},
        // Bytes outside well-formed UTF-8, one escape each.
        {"a\x9b\xff\xc3", "a\\x9b\\xff\\xc3"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xe2\x82", "\\xe2\\x82"},
    };
    for (const auto &c : cases) EXPECT_EQ(terminal_text(c.device), c.shown) << c.device;
}

TEST(UtcText, DatesAcrossTheCalendar) {
    const struct {
        std::int64_t seconds;
        std::optional<std::string> shown;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC"},
        {1'700'000'000, "2023-11-14 22:13:20 UTC"},
        {951'825'599, "2000-02-29 11:59:59 UTC"},
        {253'402'300'799, "9999-12-31 23:59:59 UTC"},
        // Past four-digit years and before 1970, the general formatting.
        {253'402'300'800, "10000-01-01 00:00:00 UTC"},
        {-1, "1969-12-31 23:59:59 UTC"},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(utc_text(ov_sdk_protocol::ManufacturingDate{std::chrono::seconds{c.seconds}}), c.shown) << c.seconds;
}

}  // namespace
}  // namespace ov_client
