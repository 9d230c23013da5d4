// Text forms of device identity numbers.
#pragma once

#include <cstdint>
#include <string>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_sdk_client {

// 13 BCD digits as 2-5-5-1 groups, e.g. 40-12345-67890-1.
using ov_sdk_protocol::format_ean;
// Decimal, zero-padded to at least 7 digits.
std::string format_serial_number(std::uint64_t serial_number);

}  // namespace ov_sdk_client
