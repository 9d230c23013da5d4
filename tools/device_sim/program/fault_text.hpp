// The text form of a fault on the command line,
// "CODE:KIND[:VALUE[:STATUS]][:once]", with the kinds' names of fleet files.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ov_device_sim/fault.hpp"

namespace ov_device_sim::program {

std::expected<Fault, std::string> parse_fault(std::string_view text);

}  // namespace ov_device_sim::program
