// Firmware update against the simulator: outcomes, the observer's call
// sequence, the traffic on the wire and the connection's timeouts afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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
    // Each entry is the callback's name followed by its number as decimal text, so a whole run
    // compares against a plain vector of strings.
    std::vector<std::string> calls;
    void update_started(std::uint64_t total) override { calls.push_back(fmt::format("started {}", total)); }
    void update_progress(std::uint64_t sent) override { calls.push_back(fmt::format("progress {}", sent)); }
    void start_finalizing() override { calls.push_back("finalizing"); }
    void update_finished(client::FirmwareUpdateResult result) override {
        // The result is written as its underlying number, so the table names outcomes by value: 0
        // after a full transfer, 1 after a rejected chunk or an undecodable finalize, and 5 when
        // finalize reports an operation failure.
        calls.push_back(fmt::format("finished {}", static_cast<std::uint32_t>(result)));
    }
};

// Byte i is (i * 7 + i / 251) cut to eight bits; for example, i = 3 gives 21 and i = 251 gives
// 1758 mod 256 = 222. The i / 251 term keeps the pattern from repeating every 256 bytes.
std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return image;
}

// Counts how many logged requests carry the given command, including requests the device rejected.
std::size_t count(const std::vector<sim::RequestRecord> &log, std::uint16_t command) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.command == command; }));
}

TEST_F(FirmwareTest, OutcomesAndCallbackSequences) {
    // Builds the ApiError the client reports for a named protocol status. The text must match
    // character for character, because the test compares errors with equality.
    const auto protocol = [](const char *status) {
        return error(Kind::ApiError, fmt::format("An error ocurred in the protocol \"{}\"", status));
    };
    // With 1-byte chunks, 65536 chunks still succeed, so 65537 is the first count the two-byte
    // chunk index cannot hold.
    const auto too_many_chunks = error(
        Kind::ApiError, "Image needs 65537 chunks of 1 bytes, more than the device can number");
    // Rejects the chunk with index 1, the second one, and then applies the given fault to
    // finalize.
    const auto rejected_then = [](sim::Fault finalize_fault) {
        return std::vector<sim::Fault>{sim::Fault::reject_chunk(1), finalize_fault};
    };
    const struct {
        const char *name;
        std::size_t size;
        std::uint16_t chunk_size;
        std::uint16_t finalize_status;
        std::vector<sim::Fault> faults;
        std::optional<client::Error> error;  // absent: success
        std::vector<std::string> calls;
        // The number of SendChunk requests on the wire, counting a chunk the device rejected.
        std::size_t chunks_sent;
        bool finalize_sent;
        std::size_t stored;  // leading image bytes the device holds afterwards
    } cases[] = {
        {"empty image", 0, 1024, 0, {}, {}, {"started 0", "finalizing", "finished 0"}, 0, true, 0},
        {"chunk size 0", 5000, 0, 0, {},
         error(Kind::ApiError, "Device is requesting a chunk size of 0, which doesn't work"), {}, 0, false,
         0},
        {"exact multiple", 3072, 1024, 0, {}, {},
         {"started 3072", "progress 1024", "progress 2048", "progress 3072", "finalizing", "finished 0"}, 3,
         true, 3072},
        {"short last chunk", 10000, 4000, 0, {}, {},
         {"started 10000", "progress 4000", "progress 8000", "progress 10000", "finalizing", "finished 0"}, 3,
         true, 10000},
        {"largest chunk that fits", 8176, 4088, 0, {}, {},
         {"started 8176", "progress 4088", "progress 8176", "finalizing", "finished 0"}, 2, true, 8176},
        // The device accepts finalize with only the first 4000 bytes stored:
        // still a failed transfer.
        {"second chunk rejected", 10000, 4000, 0, {sim::Fault::reject_chunk(1)},
         error(Kind::RemoteOperationFailed), {"started 10000", "progress 4000", "finalizing", "finished 1"},
         2, true, 4000},
        {"second chunk rejected, finalize fails", 10000, 4000, OV_SERVICE_STATUS_OPERATION_FAILED,
         {sim::Fault::reject_chunk(1)}, error(Kind::RemoteOperationFailed),
         {"started 10000", "progress 4000", "finalizing", "finished 1"}, 2, true, 4000},
        {"second chunk rejected, finalize undecodable", 10000, 4000, 0,
         rejected_then(sim::Fault::error_response(sim::command::kFirmwareUpdateFinalize)),
         protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"),
         {"started 10000", "progress 4000", "finalizing", "finished 1"}, 2, true, 4000},
        {"finalize not successful", 2000, 1024, OV_SERVICE_STATUS_OPERATION_FAILED, {},
         error(Kind::RemoteOperationFailed),
         {"started 2000", "progress 1024", "progress 2000", "finalizing", "finished 5"}, 2, true, 2000},
        {"finalize undecodable", 2000, 1024, 0,
         {sim::Fault::error_response(sim::command::kFirmwareUpdateFinalize)},
         protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"),
         {"started 2000", "progress 1024", "progress 2000", "finalizing", "finished 1"}, 2, true, 2000},
        {"start refused", 2000, 1024, 0, {sim::Fault::error_response(sim::command::kFirmwareUpdateStart)},
         protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"), {}, 0, false, 0},
        {"chunk too big for the buffer", 5000, 4089, 0, {}, protocol("OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL"),
         {"started 5000"}, 0, false, 0},
        {"as many chunks as an index can number", 65536, 1, 0, {}, {},
         {"started 65536", "progress 65536", "finalizing", "finished 0"}, 65536, true, 65536},
        {"one chunk more than an index can number", 65537, 1, 0, {}, too_many_chunks, {}, 0, false, 0},
        {"device gone after first chunk", 3000, 1024, 0, {sim::Fault::close_after_chunk(0)},
         error(Kind::TcpStreamReadError, "Failed to read packet header"), {"started 3000", "progress 1024"}, 1,
         false, 1024},
        {"finalize answer cut", 1000, 1024, 0,
         {sim::Fault::close_mid_payload(sim::command::kFirmwareUpdateFinalize)},
         error(Kind::TcpStreamReadError, "Failed to read remaining payload"),
         {"started 1000", "progress 1000", "finalizing"}, 1, true, 1000},
    };
    for (const auto &c : cases) {
        // Labels any failure inside this iteration with the case's name.
        SCOPED_TRACE(c.name);
        sim::DeviceSpec spec;
        spec.chunk_size = c.chunk_size;
        spec.finalize_status = c.finalize_status;
        spec.faults = c.faults;
        // Each case gets a fresh simulated device, so the request log and the stored image hold
        // only this case's traffic.
        const auto d = add(spec);
        // The kernel keeps timeouts in ticks: compare with what it reports.
        const auto device = open(d, client::Duration::from_millis(1337));
        const auto before = timeouts(device);
        const auto image = image_of(c.size);
        Recorder recorder;
        const auto result = device.update_firmware_from_blob(image, recorder);

        // A failing case must match both the kind and the message exactly.
        if (c.error) {
            EXPECT_EQ(result, std::unexpected(*c.error));
        } else {
            EXPECT_TRUE(result) << result.error().debug();
        }
        // A long run is compared by its start and its last three reports.
        auto calls = recorder.calls;
        // For example, 65536 one-byte chunks produce 65539 calls. Trimming leaves "started 65536",
        // the last progress, "finalizing" and "finished 0". Runs of six or fewer calls, such as
        // 3072 bytes in 1024-byte chunks, stay whole.
        if (calls.size() > 6) calls.erase(calls.begin() + 1, calls.end() - 3);
        EXPECT_EQ(calls, c.calls);
        const auto log = simulator.requests(d);
        // Exactly one start request is expected in every case. So the chunk-size-0 and
        // too-many-chunks refusals come only after the device has answered start, since the chunk
        // size comes from that answer.
        EXPECT_EQ(count(log, sim::command::kFirmwareUpdateStart), 1u);
        EXPECT_EQ(count(log, sim::command::kFirmwareUpdateSendChunk), c.chunks_sent);
        EXPECT_EQ(count(log, sim::command::kFirmwareUpdateFinalize), c.finalize_sent ? 1u : 0u);
        // The device holds exactly the first `stored` bytes; for example, when the second chunk is
        // rejected, only bytes 0 to 3999 remain.
        EXPECT_EQ(simulator.firmware_image(d), std::vector(image.begin(), image.begin() + c.stored));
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
    // Three requests precede the update, followed by one start, two chunks (3 bytes, then 2) and
    // one finalize.
    ASSERT_EQ(log.size(), 3u + 4u);
    // The payload ends with the image size, 5, as four little-endian bytes.
    EXPECT_EQ(log[3].payload, (std::vector<std::uint8_t>{0, 5, 0, 0, 0}));
    // Chunk index 0 and length 3, each as two little-endian bytes, followed by the chunk's bytes.
    EXPECT_EQ(log[4].payload, (std::vector<std::uint8_t>{0, 0, 3, 0, 1, 2, 3}));
    // The last chunk is short: index 1, length 2, then bytes 4 and 5.
    EXPECT_EQ(log[5].payload, (std::vector<std::uint8_t>{1, 0, 2, 0, 4, 5}));
    // Finalize carries no payload.
    EXPECT_TRUE(log[6].payload.empty());
}

// A path is opened by its bytes and shown as text. Only a regular file small
// enough for the start request's size field is read, without waiting on a
// FIFO, and nothing reaches the device when the file is refused.
TEST_F(FirmwareTest, FromPathReadsOneWholeRegularFileFirst) {
    const auto d = add();
    const auto device = open(d);
    // The process id in the name keeps concurrent runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("ov_fw_{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto write = [&](const std::string &name, std::size_t size) {
        const auto image = image_of(size);
        std::ofstream((dir / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
        return (dir / name).string();
    };
    const std::string image = write("image.bin", 5000);
    // 0xff is not valid UTF-8, so this file can only be opened by its raw bytes.
    const std::string raw_name = write("fw-\xff.bin", 3000);
    write("fw-\xef\xbf\xbd.bin", 1500);  // what the raw name reads as text
    const std::string fifo = (dir / "fifo").string();
    // A reader opening a FIFO that has no writer can wait indefinitely; the 2-second check in the
    // loop catches any such wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = write("huge.bin", 0);
    // The file becomes sparse at 2^32 bytes, one more than the start request's four-byte size
    // field can hold.
    std::filesystem::resize_file(huge, 0x1'0000'0000);

    // The error text shows the path as text, so invalid bytes appear as the replacement character.
    const auto open_error = [](const std::string &shown) {
        return error(Kind::FileOpenError, "Failed to open file " + shown);
    };
    const auto read_error = [](const std::string &shown, const std::string &reason) {
        return error(Kind::FileReadError, "Failed to read file " + shown + ": " + reason);
    };
    const std::string shown_dir = dir.string();
    // The \xfe path is missing, yet its shown form names the file written as fw-\xef\xbf\xbd.bin.
    // Its failure proves the lookup uses the raw bytes, not the shown text. A path with an
    // embedded NUL must fail rather than open the image named before the NUL.
    const struct {
        std::string path;
        std::optional<client::Error> error;  // absent: the file was sent
        std::size_t size;
    } cases[] = {
        {image, {}, 5000},
        {raw_name, {}, 3000},
        {shown_dir + "/fw-\xfe.bin", open_error(shown_dir + "/fw-\xef\xbf\xbd.bin"), 0},
        {image + std::string(1, '\0') + "x", open_error(image + std::string(1, '\0') + "x"), 0},
        {shown_dir + "/missing.bin", open_error(shown_dir + "/missing.bin"), 0},
        {shown_dir, read_error(shown_dir, "not a regular file"), 0},
        {fifo, read_error(fifo, "not a regular file"), 0},
        {"/dev/zero", read_error("/dev/zero", "not a regular file"), 0},
        {huge, read_error(huge, "larger than 4294967295 bytes"), 0},
        // Reports a size of 0 and then has content.
        {"/proc/self/status", read_error("/proc/self/status", "it changed size while being read"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Taken per case so that a refused file is shown to add no requests.
        const auto before = request_count(d);
        Recorder recorder;
        const auto start = std::chrono::steady_clock::now();
        const auto result = device.update_firmware_from_path(c.path, recorder);
        // Each attempt returns within two seconds, which covers the FIFO and the huge sparse file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        if (c.error) {
            EXPECT_EQ(result, std::unexpected(*c.error));
            // A refused file triggers no callbacks and sends nothing to the device.
            EXPECT_EQ(recorder.calls, std::vector<std::string>{});
            EXPECT_EQ(request_count(d), before);
        } else {
            EXPECT_TRUE(result) << result.error().debug();
            // A file that was sent is stored whole, byte for byte.
            EXPECT_EQ(simulator.firmware_image(d), image_of(c.size));
        }
    }
    // Also removes the FIFO and the sparse file.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ov_test
