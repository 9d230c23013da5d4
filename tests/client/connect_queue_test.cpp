// The queue that opens a scan's instances: a burst of slow instances
// arriving while a thread waits for work is opened side by side.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "connect_queue.hpp"
#include "retry_gate.hpp"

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
        queue.add(ResolvedInstance{{}, kQuick, {}});
        std::this_thread::sleep_for(50ms);

        const auto start = Clock::now();
        for (std::uint16_t port = 2; port < 2 + 32; ++port) queue.add(ResolvedInstance{{}, port, {}});
        (void)queue.finish();
        // Side by side: one round of kSlow; the waiting thread alone would
        // take 32.
        ASSERT_LT(Clock::now() - start, 4 * kSlow) << "round " << round;
    }
}

// An instance that has not opened is tried again only for new records, and
// then at most once a second; one that opened, on every resolution.
TEST(RetryGate, AnInstanceThatDidNotOpenIsRetriedOnlyForNewRecordsAtMostOnceASecond) {
    detail::RetryGate gate;
    const auto t0 = Clock::now();
    IpAddress a, b;
    a.bytes = {127, 0, 0, 1};
    b.bytes = {127, 0, 0, 2};
    const ResolvedInstance first{{a}, 4000, "ghost"}, more{{a, b}, 4000, "ghost"}, moved{{a, b}, 4001, "ghost"};
    const struct {
        const char *what;
        const ResolvedInstance &records;
        Clock::duration at;
        bool admitted;
    } steps[] = {
        {"first resolution", first, 0ms, true},
        {"same records again", first, 2s, false},
        {"new address too soon", more, 500ms, false},
        {"new address a second after the attempt", more, 1100ms, true},
        {"those records again", more, 5s, false},
        {"new port within the second", moved, 1900ms, false},
        {"new port later", moved, 2200ms, true},
    };
    for (const auto &step : steps) EXPECT_EQ(gate.admit("ghost", step.records, t0 + step.at), step.admitted) << step.what;
    EXPECT_TRUE(gate.admit("other", first, t0)) << "another instance";

    gate.opened("ghost");
    EXPECT_TRUE(gate.admit("ghost", moved, t0 + 2300ms)) << "opened, same records";
}

}  // namespace
}  // namespace ov_sdk_client
