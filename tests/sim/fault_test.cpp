// Injected faults as a client sees them on the wire: each kind's bytes,
// one-shot against persistent faults, and the firmware-update faults.
#include <algorithm>

#include "ov_device_sim/device_sim.hpp"
#include "protocol/frame_support.hpp"
#include "wire_client.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;
namespace command = ov_device_sim::command;
using ov_test::frame;

// The get-name answer of the device below: code 4, a 12-byte payload.
const std::vector<std::uint8_t> kNameFrame = {4, 0, 12, 0, 10, 0, 'b', 'e', 'n', 'c', 'h', ' ', 'u', 'n', 'i', 't'};

// Each test gets a fleet with one device named "bench unit"; the simulator is held in an optional
// so it can be built in SetUp from that spec.
class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        sim::DeviceSpec spec;
        spec.name = "bench unit";
        simulator.emplace(sim::FleetSpec{{spec}});
        ASSERT_TRUE(simulator->start());
    }

    // Sends get-name on a new connection and returns what came back.
    std::vector<std::uint8_t> ask_name(WireClient &client, std::size_t up_to = 6000,
                                       std::chrono::milliseconds wait = kAnswerWait) {
        // A request is a 2-byte code and a 2-byte length, both little-endian, here with no
        // payload. kNameFrame follows that layout: code 4, length 12, then the name as a 2-byte
        // length 10 and its 10 characters.
        EXPECT_TRUE(client.send_bytes({command::kDeviceGetName, 0, 0, 0}));
        return client.read_bytes(up_to, wait);
    }

    std::optional<sim::Simulator> simulator;
};

// The name answer without its 4-byte header.
const std::vector<std::uint8_t> kNamePayload(kNameFrame.begin() + 4, kNameFrame.end());

TEST_F(Faults, EachKindShapesTheAnswer) {
    // The oversize_length case expects the name payload followed by zeros up to 5000 bytes, framed
    // with that length.
    std::vector<std::uint8_t> padded = kNamePayload;
    padded.resize(5000);
    const struct {
        sim::Fault fault;
        std::vector<std::uint8_t> bytes;
        bool closes;
    } cases[] = {
        {sim::Fault::error_response(command::kDeviceGetName), frame(command::kErrorResponse, {}), false},
        {sim::Fault::wrong_code(command::kDeviceGetName), frame(6, kNamePayload), false},
        {sim::Fault::wrong_code(command::kDeviceGetName, 0x1234), frame(0x1234, kNamePayload), false},
        {sim::Fault::short_payload(command::kDeviceGetName, 2),
         frame(4, {kNamePayload.begin(), kNamePayload.end() - 2}), false},
        {sim::Fault::oversize_length(command::kDeviceGetName), frame(4, padded), false},
        {sim::Fault::delay(command::kDeviceGetName, 20), kNameFrame, false},
        {sim::Fault::close_mid_header(command::kDeviceGetName), {4, 0}, true},
        {sim::Fault::close_mid_payload(command::kDeviceGetName),
         {kNameFrame.begin(), kNameFrame.begin() + 4 + 6}, true},
        {sim::Fault::close(command::kDeviceGetName), {}, true},
        {sim::Fault::error_response(sim::kAnyCommand), frame(command::kErrorResponse, {}), false},
    };
    for (const auto &c : cases) {
        const auto label = sim::fault_kind_name(c.fault.kind);
        // The faults are persistent, so each case clears the previous one before adding its own.
        simulator->clear_faults(0);
        simulator->add_fault(0, c.fault);
        // Each case uses a fresh connection because several of the faults close the one they
        // answer on.
        WireClient client(simulator->port(0));
        EXPECT_EQ(ask_name(client, c.bytes.size()), c.bytes) << label;
        // Cases that close get the full answer wait for the close; the others must keep the
        // connection open for 50 ms.
        EXPECT_EQ(client.peer_closed(c.closes ? kAnswerWait : 50ms), c.closes) << label;
    }
}

TEST_F(Faults, SilentDeviceKeepsTheConnectionAndAnswersLaterRequests) {
    simulator->add_fault(0, sim::Fault::silent(command::kDeviceGetName).one_shot());
    WireClient client(simulator->port(0));
    // Asking for one byte within 200 ms and getting none shows the request was swallowed, not
    // answered late.
    EXPECT_TRUE(ask_name(client, 1, 200ms).empty());
    EXPECT_FALSE(client.peer_closed(10ms));
    EXPECT_EQ(ask_name(client, kNameFrame.size()), kNameFrame) << "one-shot: only the first is swallowed";
    // Both requests are logged, including the one that got no answer.
    EXPECT_EQ(simulator->requests(0).size(), 2u);
}

TEST_F(Faults, OneShotFiresOncePersistentStays) {
    simulator->add_fault(0, sim::Fault::error_response(command::kDeviceGetName).one_shot());
    simulator->add_fault(0, sim::Fault::wrong_code(command::kGetVersion));
    WireClient client(simulator->port(0));
    // The one-shot error is used up by the first get-name, so the second gets the real answer.
    EXPECT_EQ(ask_name(client, 4), frame(command::kErrorResponse, {}));
    EXPECT_EQ(ask_name(client, kNameFrame.size()), kNameFrame);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send_bytes({command::kGetVersion, 0, 0, 0}));
        // The persistent wrong_code holds for both requests: the version answer code 2 comes back
        // as 2 + 2 = 4, with the same payload.
        EXPECT_EQ(client.read_bytes(6), frame(4, {2, 0}));
    }
    // Only the persistent fault remains after the one-shot has fired.
    EXPECT_EQ(simulator->faults(0), std::vector<sim::Fault>{sim::Fault::wrong_code(command::kGetVersion)});
}

TEST_F(Faults, FirmwareUpdateFaults) {
    // With a chunk size of 2, the start answer below carries 2 and each chunk holds two bytes.
    simulator->edit(0, [](sim::DeviceSpec &spec) { spec.chunk_size = 2; });
    simulator->add_fault(0, sim::Fault::reject_chunk(1, 7));
    simulator->add_fault(0, sim::Fault::finalize_status(OV_SERVICE_STATUS_OPERATION_FAILED).one_shot());
    WireClient client(simulator->port(0));
    auto exchange = [&](std::vector<std::uint8_t> request) {
        EXPECT_TRUE(client.send_bytes(request));
        return client.read_bytes(6);
    };
    EXPECT_EQ(exchange({49, 0, 5, 0, 0, 6, 0, 0, 0}), frame(50, {2, 0}));
    // A chunk request carries a 2-byte index, a 2-byte length and the data. Chunk 0 is accepted
    // with status 0, and chunk 1 gets the status 7 given to reject_chunk.
    EXPECT_EQ(exchange({51, 0, 6, 0, 0, 0, 2, 0, 0xA, 0xB}), frame(52, {0, 0}));
    EXPECT_EQ(exchange({51, 0, 6, 0, 1, 0, 2, 0, 0xC, 0xD}), frame(52, {7, 0}));
    EXPECT_EQ(exchange({53, 0, 0, 0}), frame(54, {OV_SERVICE_STATUS_OPERATION_FAILED, 0}));
    EXPECT_EQ(exchange({53, 0, 0, 0}), frame(54, {0, 0})) << "the one-shot finalize status is used up";
    EXPECT_EQ(simulator->firmware_image(0), (std::vector<std::uint8_t>{0xA, 0xB})) << "a rejected chunk is not kept";

    // The device vanishes after acknowledging chunk 0 of a new update.
    simulator->add_fault(0, sim::Fault::close_after_chunk(0));
    EXPECT_EQ(exchange({49, 0, 5, 0, 0, 4, 0, 0, 0}), frame(50, {2, 0}));
    EXPECT_EQ(exchange({51, 0, 6, 0, 0, 0, 2, 0, 0xE, 0xF}), frame(52, {0, 0}));
    EXPECT_TRUE(client.peer_closed());
    // The new update's chunk 0 replaces the image kept from the first update.
    EXPECT_EQ(simulator->firmware_image(0), (std::vector<std::uint8_t>{0xE, 0xF}));
}

TEST_F(Faults, ChunkSizeZeroIsAnswered) {
    simulator->edit(0, [](sim::DeviceSpec &spec) { spec.chunk_size = 0; });
    WireClient client(simulator->port(0));
    ASSERT_TRUE(client.send_bytes({49, 0, 5, 0, 0, 6, 0, 0, 0}));
    // With no chunk size the device still answers the start, with 0 in place of the size.
    EXPECT_EQ(client.read_bytes(6), frame(50, {0, 0}));
}

}  // namespace
}  // namespace ov_sim_test
