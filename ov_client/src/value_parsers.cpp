// Checks for the values typed on the command line: unsigned 64-bit decimal
// numbers and UTF-8 text.
#include "value_parsers.hpp"

#include <limits>

#include "ov_protocol.h"

namespace ov_client {

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            too_large = true;
        else
            value = value * 10 + digit;
    }
    if (too_large) return std::unexpected("number too large to fit in target type");
    return value;
}

// The same well-formedness rule the wire applies to every text.
bool is_valid_utf8(std::string_view text) {
    return ::is_valid_utf8(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

}  // namespace ov_client
