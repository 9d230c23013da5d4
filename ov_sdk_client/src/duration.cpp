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

std::optional<std::chrono::steady_clock::time_point> Duration::deadline_after(
    std::chrono::steady_clock::time_point now) const {
    using Clock = std::chrono::steady_clock;
    const auto span = to_chrono();
    if (span >= Clock::time_point::max() - now) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace ov_sdk_client
