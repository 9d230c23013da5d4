// Text forms of device identity numbers.
#pragma once

#include <cstdint>
#include <string>

namespace ov_sdk_client {

// 13 BCD digits as 2-5-5-1 groups, e.g. 40-12345-67890-1.
std::string format_ean(std::uint64_t ean);
// Decimal, zero-padded to at least 7 digits.
std::string format_serial_number(std::uint64_t serial_number);

}  // namespace ov_sdk_client
