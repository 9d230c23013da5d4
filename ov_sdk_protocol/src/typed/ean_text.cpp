// The EAN's text form, as printed on a device's label.
#include <cstddef>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_sdk_protocol {

// The 13 BCD nibbles, check digit lowest: hexadecimal shows BCD digits as
// themselves, and shows non-BCD nibbles instead of hiding them.
std::string format_ean(std::uint64_t ean) {
    // "%02x-%05x-%05x-%u" of the four fields, placed by hand: a fleet's
    // listing shows one per device, and printf costs ten times as much.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(20);
    const auto hex = [&](std::uint64_t value, std::size_t width) {
        char digits[16];
        std::size_t count = 0;
        do {
            digits[count++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count < width) digits[count++] = '0';
        while (count > 0) text.push_back(digits[--count]);
    };
    hex((ean >> 44) & 0xFFF, 2);
    text.push_back('-');
    hex((ean >> 24) & 0xFFFFF, 5);
    text.push_back('-');
    hex((ean >> 4) & 0xFFFFF, 5);
    text.push_back('-');
    const auto check = static_cast<unsigned>(ean & 0xF);
    if (check >= 10) text.push_back('1');
    text.push_back(kDigits[check % 10]);
    return text;
}

}  // namespace ov_sdk_protocol
