// EAN digits to BCD nibbles and back; the text form groups them as printed
// on a device's label.
#include "ov_device_sim/ean.hpp"

#include <fmt/format.h>

namespace ov_device_sim {

std::optional<std::uint64_t> ean_from_digits(std::string_view digits) {
    if (digits.size() != 13) {
        return std::nullopt;
    }
    std::uint64_t ean = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        ean = (ean << 4) | static_cast<std::uint64_t>(c - '0');
    }
    return ean;
}

std::string format_ean(std::uint64_t ean) {
    return fmt::format("{:02x}-{:05x}-{:05x}-{}", (ean >> 44) & 0xFFF, (ean >> 24) & 0xFFFFF,
                       (ean >> 4) & 0xFFFFF, ean & 0xF);
}

}  // namespace ov_device_sim
