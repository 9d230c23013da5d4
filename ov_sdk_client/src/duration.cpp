// Conversion of the client's seconds-plus-nanoseconds timeouts to the
// standard clock type, saturating instead of overflowing.
#include "ov_sdk_client/duration.hpp"

#include <limits>

namespace ov_sdk_client {

std::chrono::nanoseconds Duration::to_chrono() const {
    using rep = std::chrono::nanoseconds::rep;
    constexpr rep max = std::numeric_limits<rep>::max();
    if (secs > static_cast<std::uint64_t>((max - nanos) / 1'000'000'000))
        return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(static_cast<rep>(secs) * 1'000'000'000 + nanos);
}

}  // namespace ov_sdk_client
