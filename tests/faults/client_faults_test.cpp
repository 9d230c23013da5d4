// A failed firmware update must hand the connection back with the stream
// timeouts it had before: the update runs under a 5 s override, and a
// connection left on 5 s (or on none) would make every later request to a
// dead device wait far longer than the caller asked for.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Clock = std::chrono::steady_clock;
namespace cmd = sim::command;

constexpr auto kShort = client::Duration::from_millis(300);

struct Row {
    const char *label;
    std::optional<sim::Fault> fault;
    std::function<void(sim::DeviceSpec &)> edit;
    client::Error expected;
    enum class Afterwards {
        Works,       // the next requests are answered as before
        HungUp,      // the connection is gone: the next request opens it again
        AnswerOwed,  // the device never answers the request the update ended on
        LateAnswer,  // that answer comes after the update gave up on it
    } afterwards;
};
using After = Row::Afterwards;

std::ostream &operator<<(std::ostream &out, const Row &row) { return out << row.label; }

class FirmwareTimeoutsRestored : public SimFixture, public testing::WithParamInterface<Row> {};

TEST_P(FirmwareTimeoutsRestored, AfterTheFailure) {
    const Row &row = GetParam();
    sim::DeviceSpec spec;
    if (row.edit) row.edit(spec);
    const auto index = add(spec);
    auto device = open(index, kShort);
    ASSERT_EQ(timeouts(device), std::pair(std::optional(kShort), std::optional(kShort)));
    if (row.fault) simulator.add_fault(index, *row.fault);

    const std::vector<std::uint8_t> image(3000, 0xa5);
    NullCallbacks callbacks;
    const auto start = Clock::now();
    auto result = device.update_firmware_from_blob(image, callbacks);
    EXPECT_LT(Clock::now() - start, 8s);
    EXPECT_EQ(failure(result), std::optional(row.expected));

    EXPECT_EQ(timeouts(device), std::pair(std::optional(kShort), std::optional(kShort)));
    simulator.clear_faults(index);
    const auto accepted = simulator.activity(index).connections_accepted;
    if (row.afterwards == After::HungUp || row.afterwards == After::AnswerOwed) {
        // The owed answer is awaited for the connection's own timeout, not
        // the update's; then the request goes out on a new connection.
        const auto reopen_start = Clock::now();
        EXPECT_EQ(device.get_name(), "Nembra Simulated Device");
        EXPECT_LT(Clock::now() - reopen_start, 3s);
        EXPECT_EQ(simulator.activity(index).connections_accepted, accepted + 1);
        EXPECT_EQ(timeouts(device), std::pair(std::optional(kShort), std::optional(kShort)));
    }
    // A late acknowledgement is thrown away, not taken as the next answer.
    if (row.afterwards == After::LateAnswer) std::this_thread::sleep_for(700ms);
    // A device that stops answering is given up after the connection's own
    // timeout again, not after the update's 5 s.
    EXPECT_EQ(device.get_name(), "Nembra Simulated Device");
    simulator.add_fault(index, sim::Fault::silent(cmd::kDeviceGetName).one_shot());
    const auto silent_start = Clock::now();
    EXPECT_EQ(failure(device.get_name()),
              error(client::Error::Kind::TcpStreamReadError, "Failed to read packet header"));
    EXPECT_LT(Clock::now() - silent_start, 3s);
}

using K = client::Error::Kind;
const Row kRows[] = {
    {"start_error_response", sim::Fault::error_response(cmd::kFirmwareUpdateStart), {},
     error(K::ApiError, "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\""),
     After::Works},
    {"chunk_size_zero", {}, [](sim::DeviceSpec &s) { s.chunk_size = 0; },
     error(K::ApiError, "Device is requesting a chunk size of 0, which doesn't work"), After::Works},
    {"rejected_chunk_then_failed_finalize", sim::Fault::reject_chunk(1),
     [](sim::DeviceSpec &s) { s.finalize_status = 3; }, error(K::RemoteOperationFailed), After::Works},
    {"finalize_wrong_code", sim::Fault::wrong_code(cmd::kFirmwareUpdateFinalize), {},
     error(K::ApiError, "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_PROTOCOL_ERROR\""),
     After::Works},
    {"chunk_answer_oversize", sim::Fault::oversize_length(cmd::kFirmwareUpdateSendChunk).one_shot(), {},
     error(K::TcpStreamReadError, "Failed to read remaining payload"), After::Works},
    // These two wait out the update's own 5 s read timeout once.
    {"chunk_never_answered", sim::Fault::silent(cmd::kFirmwareUpdateSendChunk).one_shot(), {},
     error(K::TcpStreamReadError, "Failed to read packet header"), After::AnswerOwed},
    // Well past 5 s: the kernel rounds a 5 s socket timeout up to its timer
    // wheel's granularity, a quarter of a second at 250 Hz.
    {"chunk_answered_late", sim::Fault::delay(cmd::kFirmwareUpdateSendChunk, 5600).one_shot(), {},
     error(K::TcpStreamReadError, "Failed to read packet header"), After::LateAnswer},
    {"device_vanishes_after_chunk", sim::Fault::close_after_chunk(0), {},
     error(K::TcpStreamReadError, "Failed to read packet header"), After::HungUp},
};

INSTANTIATE_TEST_SUITE_P(Table, FirmwareTimeoutsRestored, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.label); });

// An observer that throws out of the update leaves the update abnormally
// while it holds the connection lock: the connection is poisoned for good,
// for the device and its interfaces alike, and nothing more is sent.
class ThrowingCallbacks : public NullCallbacks {
public:
    void update_progress(std::uint64_t) override { throw std::runtime_error("observer gave up"); }
};

TEST_F(SimFixture, AnUpdateEndingAbnormallyPoisonsTheConnection) {
    const auto index = add();
    auto device = open(index, kShort);
    auto interfaces = device.get_interfaces();
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u);

    const std::vector<std::uint8_t> image(3000, 0xa5);
    ThrowingCallbacks callbacks;
    EXPECT_THROW((void)device.update_firmware_from_blob(image, callbacks), std::runtime_error);
    const auto sent = simulator.activity(index).requests_received;

    const client::Error poisoned = error(client::Error::Kind::FailedToAquireLock);
    EXPECT_EQ(failure(device.get_name()), poisoned);
    EXPECT_EQ(failure((*interfaces)[1].get_nickname()), poisoned);
    NullCallbacks quiet;
    EXPECT_EQ(failure(device.update_firmware_from_blob(image, quiet)), poisoned);
    EXPECT_EQ(device.get_serial_number(), 1000000u);
    EXPECT_EQ(simulator.activity(index).requests_received, sent);

    // Other devices are not affected.
    auto other = open(add(), kShort);
    EXPECT_EQ(other.get_name(), "Nembra Simulated Device");
}

}  // namespace
}  // namespace ov_test
