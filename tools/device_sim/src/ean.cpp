// EAN digits to BCD nibbles, as fleet files give them.
#include "ov_device_sim/ean.hpp"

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

}  // namespace ov_device_sim
