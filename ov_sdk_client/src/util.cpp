// Text forms of device identity numbers: the EAN in its printed digit groups
// and the zero-padded serial number.
#include "ov_sdk_client/util.hpp"

#include <fmt/format.h>

namespace ov_sdk_client {

// The EAN's 13 BCD nibbles, check digit lowest: hexadecimal shows BCD digits
// as themselves, and shows non-BCD nibbles instead of hiding them.
std::string format_ean(std::uint64_t ean) {
    return fmt::format("{:02x}-{:05x}-{:05x}-{}", (ean >> 44) & 0xFFF, (ean >> 24) & 0xFFFFF,
                       (ean >> 4) & 0xFFFFF, ean & 0xF);
}

std::string format_serial_number(std::uint64_t serial_number) {
    return fmt::format("{:07}", serial_number);
}

}  // namespace ov_sdk_client
