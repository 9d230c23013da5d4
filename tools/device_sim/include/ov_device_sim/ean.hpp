// The EAN as devices carry it, 13 BCD digits in a u64, and its text forms
// for fleet files and the program's listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_device_sim {

// A 13-digit EAN text to its BCD form, and back ("40-12345-67890-1").
std::optional<std::uint64_t> ean_from_digits(std::string_view digits);
using ov_sdk_protocol::format_ean;

}  // namespace ov_device_sim
