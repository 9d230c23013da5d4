// Checks for the values typed on the command line: unsigned 64-bit decimal
// numbers (digits only, range-checked) and UTF-8 text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ov_client {

// Digits only: no sign, no blanks, no base prefixes; leading zeros are
// dropped ("0012345" is 12345). The error is a short reason for the parser's
// message.
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace ov_client
