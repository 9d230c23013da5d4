// The queue that opens a scan's instances: a burst of slow instances
// arriving while a thread waits for work is opened side by side.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "connect_queue.hpp"

namespace ov_sdk_client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ConnectQueue, ABurstArrivingWhileAThreadWaitsIsOpenedSideBySide) {
    constexpr std::uint16_t kQuick = 1;
    constexpr auto kSlow = 100ms;
    // Whether the waiting thread takes its first job before the rest of the
    // burst is added is up to the scheduler, so the burst comes several
    // times.
    for (int round = 0; round < 8; ++round) {
        detail::ConnectQueue queue(
            [&](const ResolvedInstance &instance) -> std::optional<Device> {
                if (instance.port != kQuick) std::this_thread::sleep_for(kSlow);
                return std::nullopt;
            },
            32);
        // One quick instance first: its thread is then waiting for more.
        queue.add(ResolvedInstance{{}, kQuick});
        std::this_thread::sleep_for(50ms);

        const auto start = Clock::now();
        for (std::uint16_t port = 2; port < 2 + 32; ++port) queue.add(ResolvedInstance{{}, port});
        (void)queue.finish();
        // Side by side: one round of kSlow; the waiting thread alone would
        // take 32.
        ASSERT_LT(Clock::now() - start, 4 * kSlow) << "round " << round;
    }
}

}  // namespace
}  // namespace ov_sdk_client
