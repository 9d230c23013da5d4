// Nicknames a device could store but never return: a device answers texts of
// at most 127 bytes, so the client refuses a longer nickname before anything
// is sent, for the device and for its interfaces alike.
#include <functional>
#include <string>

#include <fmt/format.h>

#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using NicknameLength = SimFixture;

// Concatenates unit times over, so repeated("\xC3\xA9", 63) gives 63 × 2 = 126 bytes and zero
// times gives an empty string.
std::string repeated(const std::string &unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

TEST_F(NicknameLength, LongerThan127BytesIsRefusedBeforeSending) {
    const auto d = add();
    const auto device = open(d);
    const auto interfaces = device.get_interfaces().value();
    // The device and interface 1 are wrapped behind the same set and get pair, so every case below
    // runs unchanged against both targets.
    const struct {
        const char *what;
        std::function<std::expected<void, client::Error>(const std::string &)> set;
        std::function<std::expected<std::string, client::Error>()> get;
    } targets[] = {
        {"device", [&](const std::string &n) { return device.set_nickname(n); },
         [&] { return device.get_nickname(); }},
        {"interface", [&](const std::string &n) { return interfaces.at(1).set_nickname(n); },
         [&] { return interfaces.at(1).get_nickname(); }},
    };
    // The limit counts bytes, not characters: 63 two-byte units plus "n" is 127 bytes and passes,
    // while 64 two-byte units is 128 bytes and is refused.
    const struct {
        const char *what;
        std::string nickname;
        bool accepted;
    } cases[] = {
        {"127 bytes", std::string(127, 'n'), true},
        {"128 bytes", std::string(128, 'n'), false},
        {"127 bytes, most in two-byte characters", repeated("\xC3\xA9", 63) + "n", true},
        {"64 two-byte characters", repeated("\xC3\xA9", 64), false},
        {"4096 bytes", std::string(4096, 'n'), false},
    };
    for (const auto &target : targets) {
        for (const auto &c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", target.what, c.what));
            // Resetting to a known value before each case lets a refused case prove that the
            // earlier nickname survived.
            ASSERT_TRUE(target.set("before"));
            // Snapshot of the device's request count; a refused nickname must leave it unchanged,
            // as checked further down.
            const auto sent = request_count(d);
            const auto result = target.set(c.nickname);
            if (c.accepted) {
                // The streamed message is only evaluated when the expectation fails, so error() is
                // reached only when result holds an error.
                EXPECT_TRUE(result) << result.error().debug();
                EXPECT_EQ(target.get(), c.nickname);
            } else {
                EXPECT_EQ(failure(result),
                          error(client::Error::Kind::Utf8Error, "Nickname is longer than 127 bytes"));
                EXPECT_EQ(request_count(d), sent);
                EXPECT_EQ(target.get(), "before");
            }
        }
    }
}

}  // namespace
}  // namespace ov_test
