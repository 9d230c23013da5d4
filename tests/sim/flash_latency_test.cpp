// Flash latency: a device answers the firmware chunks it stores, and
// finalize, only once its latency has passed, while its other connections
// and the other devices of the fleet answer at once.
#include <chrono>

#include "ov_device_sim/device_sim.hpp"
#include "protocol/frame_support.hpp"
#include "wire_client.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;
using ov_test::frame;
using Clock = std::chrono::steady_clock;

// The two latencies are different, so each case can only pass by waiting for its own latency.
constexpr std::uint32_t kChunkLatencyMs = 700;
constexpr std::uint32_t kFinalizeLatencyMs = 900;

// Start of a 4-byte image, its first chunk, one out of order, and finalize.
const std::vector<std::uint8_t> kStart = {49, 0, 5, 0, 0, 4, 0, 0, 0};
const std::vector<std::uint8_t> kFirstChunk = {51, 0, 6, 0, 0, 0, 2, 0, 0xA, 0xB};
// Index 5 is out of order after the start, so the device refuses it.
const std::vector<std::uint8_t> kLateChunk = {51, 0, 6, 0, 5, 0, 2, 0, 0xA, 0xB};
const std::vector<std::uint8_t> kFinalize = {53, 0, 0, 0};
const std::vector<std::uint8_t> kGetVersion = {1, 0, 0, 0};

// Two devices, so the second shows that the rest of the fleet is not held up; value() throws if
// the flags are refused.
sim::FleetSpec flashing_fleet() {
    sim::FleetFlags flags;
    flags.devices = 2;
    flags.chunk_latency_ms = kChunkLatencyMs;
    flags.finalize_latency_ms = kFinalizeLatencyMs;
    return sim::make_fleet(flags).value();
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Each case starts an update on a fresh connection, sends the slow request, and then asks the same
// device on a second connection, and the other device, for their version. Those answers must
// arrive before the latency has passed, while the flashing connection gets nothing until it has.
TEST(FlashLatency, HoldsUpOnlyTheConnectionThatAsked) {
    const struct {
        const char *what;
        const std::vector<std::uint8_t> &request;
        std::vector<std::uint8_t> answer;
        std::chrono::milliseconds latency;
    } cases[] = {
        {"stored chunk", kFirstChunk, frame(52, {0, 0}), std::chrono::milliseconds(kChunkLatencyMs)},
        {"finalize", kFinalize, frame(54, {0, 0}), std::chrono::milliseconds(kFinalizeLatencyMs)},
    };
    sim::Simulator simulator(flashing_fleet());
    ASSERT_TRUE(simulator.start());
    for (const auto &c : cases) {
        WireClient flashing(simulator.port(0));
        ASSERT_TRUE(flashing.send_bytes(kStart)) << c.what;
        ASSERT_EQ(flashing.read_bytes(6), frame(50, {0, 4})) << c.what << ": start is answered at once";

        const auto sent = Clock::now();
        ASSERT_TRUE(flashing.send_bytes(c.request)) << c.what;
        // Both connections are opened after the slow request is sent, so they are made while the
        // device is still holding that answer.
        WireClient same_device(simulator.port(0)), other_device(simulator.port(1));
        for (WireClient *meanwhile : {&same_device, &other_device}) {
            ASSERT_TRUE(meanwhile->send_bytes(kGetVersion)) << c.what;
            // The read may wait up to the full latency, but the check after the loop needs both
            // answers well before it.
            EXPECT_EQ(meanwhile->read_bytes(6, c.latency), frame(2, {2, 0})) << c.what;
        }
        EXPECT_LT(since(sent), c.latency) << c.what << ": the other connections did not wait";
        // A 1 ms read that returns nothing shows the held answer has not yet been sent.
        EXPECT_TRUE(flashing.read_bytes(1, std::chrono::milliseconds(1)).empty())
            << c.what << ": answered before the latency";

        // Waits for the latency plus the usual margin; together with the next check this shows the
        // answer came no earlier than the latency.
        EXPECT_EQ(flashing.read_bytes(c.answer.size(), c.latency + kAnswerWait), c.answer) << c.what;
        EXPECT_GE(since(sent), c.latency) << c.what;
    }
}

TEST(FlashLatency, RefusedChunkIsAnsweredAtOnce) {
    sim::Simulator simulator(flashing_fleet());
    ASSERT_TRUE(simulator.start());
    WireClient client(simulator.port(0));
    ASSERT_TRUE(client.send_bytes(kStart));
    ASSERT_EQ(client.read_bytes(6), frame(50, {0, 4}));
    const auto sent = Clock::now();
    ASSERT_TRUE(client.send_bytes(kLateChunk));
    // Status 1 marks the refused chunk, and it must come before the chunk latency would have
    // passed.
    EXPECT_EQ(client.read_bytes(6, std::chrono::milliseconds(kChunkLatencyMs)), frame(52, {1, 0}))
        << "nothing is written to flash for a chunk out of order";
    EXPECT_LT(since(sent), std::chrono::milliseconds(kChunkLatencyMs));
}

}  // namespace
}  // namespace ov_sim_test
