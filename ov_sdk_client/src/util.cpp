// The serial number's text form.
#include "ov_sdk_client/util.hpp"

#include <cstddef>

namespace ov_sdk_client {

std::string format_serial_number(std::uint64_t serial_number) {
    // "{:07}" by hand: fleets print several per device.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + serial_number % 10);
        serial_number /= 10;
    } while (serial_number != 0);
    std::string text(count < 7 ? 7 - count : 0, '0');
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

}  // namespace ov_sdk_client
