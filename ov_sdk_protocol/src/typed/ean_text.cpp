// The EAN's text form, as printed on a device's label.
#include <cinttypes>
#include <cstdio>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_sdk_protocol {

// The 13 BCD nibbles, check digit lowest: hexadecimal shows BCD digits as
// themselves, and shows non-BCD nibbles instead of hiding them.
std::string format_ean(std::uint64_t ean) {
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRIx64 "-%05" PRIx64 "-%05" PRIx64 "-%" PRIu64,
                  (ean >> 44) & 0xFFF, (ean >> 24) & 0xFFFFF, (ean >> 4) & 0xFFFFF, ean & 0xF);
    return text;
}

}  // namespace ov_sdk_protocol
