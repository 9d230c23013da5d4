// Firmware update against the simulator: outcomes, the observer's call
// sequence, the traffic on the wire and the connection's timeouts afterwards.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Kind = client::Error::Kind;
using FirmwareTest = SimFixture;

// Writes every call as one line, in order.
struct Recorder : client::FirmwareUpdateCallbacks {
    std::vector<std::string> calls;
    void update_started(std::uint64_t total) override { calls.push_back(fmt::format("started {}", total)); }
    void update_progress(std::uint64_t sent) override { calls.push_back(fmt::format("progress {}", sent)); }
    void start_finalizing() override { calls.push_back("finalizing"); }
    void update_finished(client::FirmwareUpdateResult result) override {
        calls.push_back(fmt::format("finished {}", static_cast<std::uint32_t>(result)));
    }
};

std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return image;
}

std::size_t count(const std::vector<sim::RequestRecord> &log, std::uint16_t command) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.command == command; }));
}

TEST_F(FirmwareTest, OutcomesAndCallbackSequences) {
    const auto protocol = [](const char *status) {
        return error(Kind::ApiError, fmt::format("An error ocurred in the protocol \"{}\"", status));
    };
    const struct {
        const char *name;
        std::size_t size;
        std::uint16_t chunk_size;
        std::uint16_t finalize_status;
        std::vector<sim::Fault> faults;
        std::optional<client::Error> error;  // absent: success
        std::vector<std::string> calls;
        std::size_t chunks_sent;
        bool finalize_sent;
    } cases[] = {
        {"empty image", 0, 1024, 0, {}, {}, {"started 0", "finalizing", "finished 0"}, 0, true},
        {"chunk size 0", 5000, 0, 0, {},
         error(Kind::ApiError, "Device is requesting a chunk size of 0, which doesn't work"), {}, 0, false},
        {"exact multiple", 3072, 1024, 0, {}, {},
         {"started 3072", "progress 1024", "progress 2048", "progress 3072", "finalizing", "finished 0"}, 3,
         true},
        {"short last chunk", 10000, 4000, 0, {}, {},
         {"started 10000", "progress 4000", "progress 8000", "progress 10000", "finalizing", "finished 0"}, 3,
         true},
        {"largest chunk that fits", 8176, 4088, 0, {}, {},
         {"started 8176", "progress 4088", "progress 8176", "finalizing", "finished 0"}, 2, true},
        {"second chunk rejected", 10000, 4000, 0, {sim::Fault::reject_chunk(1)}, {},
         {"started 10000", "progress 4000", "finalizing", "finished 0"}, 2, true},
        {"second chunk rejected, finalize fails", 10000, 4000, OV_SERVICE_STATUS_OPERATION_FAILED,
         {sim::Fault::reject_chunk(1)}, error(Kind::RemoteOperationFailed),
         {"started 10000", "progress 4000", "finalizing", "finished 5"}, 2, true},
        {"finalize not successful", 2000, 1024, OV_SERVICE_STATUS_OPERATION_FAILED, {},
         error(Kind::RemoteOperationFailed),
         {"started 2000", "progress 1024", "progress 2000", "finalizing", "finished 5"}, 2, true},
        {"finalize undecodable", 2000, 1024, 0,
         {sim::Fault::error_response(sim::command::firmware_update_finalize)},
         protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"),
         {"started 2000", "progress 1024", "progress 2000", "finalizing", "finished 1"}, 2, true},
        {"start refused", 2000, 1024, 0, {sim::Fault::error_response(sim::command::firmware_update_start)},
         protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"), {}, 0, false},
        {"chunk too big for the buffer", 5000, 4089, 0, {}, protocol("OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL"),
         {"started 5000"}, 0, false},
        {"device gone after first chunk", 3000, 1024, 0, {sim::Fault::close_after_chunk(0)},
         error(Kind::TcpStreamReadError, "Failed to read packet header"), {"started 3000", "progress 1024"}, 1,
         false},
        {"finalize answer cut", 1000, 1024, 0,
         {sim::Fault::close_mid_payload(sim::command::firmware_update_finalize)},
         error(Kind::TcpStreamReadError, "Failed to read remaining payload"),
         {"started 1000", "progress 1000", "finalizing"}, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::DeviceSpec spec;
        spec.chunk_size = c.chunk_size;
        spec.finalize_status = c.finalize_status;
        spec.faults = c.faults;
        const auto d = add(spec);
        // The kernel keeps timeouts in ticks: compare with what it reports.
        const auto device = open(d, client::Duration::from_millis(1337));
        const auto before = timeouts(device);
        const auto image = image_of(c.size);
        Recorder recorder;
        const auto result = device.update_firmware_from_blob(image, recorder);

        if (c.error) {
            EXPECT_EQ(result, std::unexpected(*c.error));
        } else {
            EXPECT_TRUE(result) << result.error().debug();
        }
        EXPECT_EQ(recorder.calls, c.calls);
        const auto log = simulator.requests(d);
        EXPECT_EQ(count(log, sim::command::firmware_update_start), 1u);
        EXPECT_EQ(count(log, sim::command::firmware_update_send_chunk), c.chunks_sent);
        EXPECT_EQ(count(log, sim::command::firmware_update_finalize), c.finalize_sent ? 1u : 0u);
        if (!c.error && c.faults.empty()) {
            EXPECT_EQ(simulator.firmware_image(d), image);
        }
        EXPECT_EQ(timeouts(device), before);
    }
}

TEST_F(FirmwareTest, ChunksCarryIndexAndBytesOnly) {
    sim::DeviceSpec spec;
    spec.chunk_size = 3;
    const auto d = add(spec);
    const auto device = open(d);
    Recorder recorder;
    ASSERT_TRUE(device.update_firmware_from_blob(std::vector<std::uint8_t>{1, 2, 3, 4, 5}, recorder));
    const auto log = simulator.requests(d);
    ASSERT_EQ(log.size(), 3u + 4u);
    EXPECT_EQ(log[3].payload, (std::vector<std::uint8_t>{0, 5, 0, 0, 0}));
    EXPECT_EQ(log[4].payload, (std::vector<std::uint8_t>{0, 0, 3, 0, 1, 2, 3}));
    EXPECT_EQ(log[5].payload, (std::vector<std::uint8_t>{1, 0, 2, 0, 4, 5}));
    EXPECT_TRUE(log[6].payload.empty());
}

TEST_F(FirmwareTest, FromPathReadsTheWholeFileFirst) {
    const auto d = add();
    const auto device = open(d);
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("ov_fw_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto file = dir / "image.bin";
    const auto image = image_of(5000);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());

    Recorder recorder;
    ASSERT_TRUE(device.update_firmware_from_path(file.string(), recorder));
    EXPECT_EQ(simulator.firmware_image(d), image);

    const auto before = request_count(d);
    const auto missing = (dir / "missing.bin").string();
    EXPECT_EQ(device.update_firmware_from_path(missing, recorder),
              std::unexpected(error(Kind::FileOpenError, "Failed to open file " + missing)));
    EXPECT_EQ(device.update_firmware_from_path(dir.string(), recorder),
              std::unexpected(error(Kind::FileReadError, "Failed to read file " + dir.string())));
    EXPECT_EQ(request_count(d), before);
    EXPECT_EQ(recorder.calls.size(), 1u + 5u + 2u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ov_test
