// Timeouts: whole seconds plus nanoseconds, exact for every u64 millisecond
// count given on the outer interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ov_sdk_client {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below 1 000 000 000

    static constexpr Duration from_millis(std::uint64_t ms) {
        return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
    }
    constexpr bool is_zero() const { return secs == 0 && nanos == 0; }
    // Saturates at the largest value the clock type holds.
    std::chrono::nanoseconds to_chrono() const;
    // `now` plus this duration; absent when that lies beyond what the clock
    // can hold, which callers take as "no limit".
    std::optional<std::chrono::steady_clock::time_point> deadline_after(
        std::chrono::steady_clock::time_point now) const;

    bool operator==(const Duration &) const = default;
};

}  // namespace ov_sdk_client
