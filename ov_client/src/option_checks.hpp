// The checks the parsers put on values, and the conversions after them. The
// parser's own number types wrap negative input, saturate large input and
// read leading zeros as octal, so numbers are taken as text, checked here,
// and converted once the check has accepted them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace ov_client {

inline constexpr const char *kInvalidUtf8 = "invalid UTF-8 was detected";

// An unsigned 64-bit decimal number.
CLI::Validator u64_check();
// One such number, or several separated by commas.
CLI::Validator u64_list_check();
// HOST:PORT as --address takes it.
CLI::Validator address_check();
// Text that is UTF-8 as a whole.
CLI::Validator utf8_check();

std::expected<std::vector<std::uint64_t>, std::string> parse_u64_list(std::string_view text);

// A number u64_check has accepted.
std::uint64_t checked_number(const std::string &text);

}  // namespace ov_client
