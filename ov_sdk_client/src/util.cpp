// The serial number's text form.
#include "ov_sdk_client/util.hpp"

#include <fmt/format.h>

namespace ov_sdk_client {

std::string format_serial_number(std::uint64_t serial_number) {
    return fmt::format("{:07}", serial_number);
}

}  // namespace ov_sdk_client
