// The fleet runner: one operation over many simulated devices at once, with
// a bound on how many run together; failures stay with their device.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "ov_sdk_client/client.hpp"
#include "ov_sdk_client/fleet.hpp"
#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Kind = client::Error::Kind;
using FleetTest = SimFixture;

TEST(RunBounded, NeverRunsMoreThanTheBoundAndRunsEveryJobOnce) {
    // A bound of 0 is checked as if it were 1, and 64 exceeds the 20 jobs, so the cap must also
    // hold when the bound is larger than the work.
    for (const std::size_t parallel : {0u, 1u, 3u, 64u}) {
        std::atomic<int> running{0}, most{0};
        // One counter per job: each must end at exactly 1, so a skipped or repeated job shows up.
        std::vector<std::atomic<int>> runs(20);
        client::run_bounded(runs.size(), parallel, [&](std::size_t i) {
            const int now = ++running;
            // Raises `most` to `now` unless another thread already stored a larger value; on
            // failure compare_exchange_weak reloads `seen`, so the loop ends once `most` is at
            // least `now`.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // The sleep keeps jobs alive long enough to overlap; without it the peak could stay at
            // 1 even with many workers.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++runs[i];
            --running;
        });
        for (auto &r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_LE(most.load(), static_cast<int>(std::max<std::size_t>(parallel, 1))) << parallel;
        // Only bounds of 3 or more must show overlap; with 0 or 1 one job at a time is correct.
        if (parallel >= 3) {
            EXPECT_GE(most.load(), 2) << "jobs ran one after another";
        }
    }
}

TEST(RunBounded, AThrowingJobEndsOnlyItselfAndIsThrownAtTheEnd) {
    std::atomic<int> done{0};
    // Eight jobs with a bound of 4, where job 2 throws: the exception must come out of run_bounded
    // only after the other jobs have finished.
    EXPECT_THROW(client::run_bounded(8, 4,
                                     [&](std::size_t i) {
                                         if (i == 2) throw std::runtime_error("job 2");
                                         ++done;
                                     }),
                 std::runtime_error);
    // 7 is the 8 jobs minus the one that threw, so no other job was skipped.
    EXPECT_EQ(done.load(), 7);
}

// Collects every event by device position.
struct FleetRecorder : client::FleetUpdateCallbacks {
    // Callbacks arrive from several worker threads at once, so every access to `calls` goes
    // through this mutex.
    std::mutex mutex;
    // Keyed by the device's position in the fleet vector, not by serial number or simulator id.
    std::map<std::size_t, std::vector<std::string>> calls;
    void add(std::size_t d, std::string call) {
        std::lock_guard lock(mutex);
        auto &list = calls[d];
        // Progress is summed up as its last value.
        if (call.starts_with("progress") && !list.empty() && list.back().starts_with("progress"))
            list.back() = std::move(call);
        else
            list.push_back(std::move(call));
    }
    void update_started(std::size_t d, std::uint64_t total) override { add(d, fmt::format("started {}", total)); }
    void update_progress(std::size_t d, std::uint64_t sent) override { add(d, fmt::format("progress {}", sent)); }
    void start_finalizing(std::size_t d) override { add(d, "finalizing"); }
    void update_finished(std::size_t d, client::FirmwareUpdateResult r) override {
        // The result is printed as its number, so a success reads as "finished 0".
        add(d, fmt::format("finished {}", static_cast<unsigned>(r)));
    }
    void update_failed(std::size_t d, const client::Error &e) override { add(d, "failed " + e.debug()); }
};

TEST_F(FleetTest, EveryDeviceGetsItsOwnResultAndFailuresStayWithTheirDevice) {
    sim::DeviceSpec spec;
    // With 1000-byte chunks the 2500-byte image below is sent as three chunks: 1000, 1000 and 500
    // bytes.
    spec.chunk_size = 1000;
    std::vector<std::size_t> ids;
    for (int i = 0; i < 6; ++i) {
        spec.serial_number = 500 + i;
        ids.push_back(add(spec));
    }
    // Device 1 refuses its second chunk, which is expected to give update_finished with result 1
    // and then RemoteOperationFailed.
    simulator.add_fault(ids[1], sim::Fault::reject_chunk(1));
    // Device 3's connection closes after the first chunk, which is expected to surface as a
    // TcpStreamReadError.
    simulator.add_fault(ids[3], sim::Fault::close_after_chunk(0));
    // The rest take a while per chunk, so several must run at once to end
    // in time.
    for (std::size_t i : {0, 2, 4, 5})
        simulator.add_fault(ids[i], sim::Fault::delay(sim::command::kFirmwareUpdateSendChunk, 200));
    std::vector<client::Device> devices;
    for (std::size_t id : ids) devices.push_back(open(id));
    std::vector<const client::Device *> fleet;
    for (const auto &d : devices) fleet.push_back(&d);

    std::vector<std::uint8_t> image(2500);
    // i * 13 wraps into a byte, so the image is not uniform and a chunk written at the wrong
    // offset fails the image comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
    FleetRecorder recorder;
    const auto start = std::chrono::steady_clock::now();
    const auto results = client::update_firmware_on_fleet(fleet, image, 4, recorder);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i : {0, 2, 4, 5}) {
        EXPECT_TRUE(results[i]) << i << " " << results[i].error().debug();
        EXPECT_EQ(simulator.firmware_image(ids[i]), image) << i;
        // "progress 2500" is the last value of the collapsed progress run, so every byte was
        // reported before finalizing.
        EXPECT_EQ(recorder.calls[i],
                  (std::vector<std::string>{"started 2500", "progress 2500", "finalizing", "finished 0"}))
            << i;
    }
    EXPECT_EQ(results[1], std::unexpected(error(Kind::RemoteOperationFailed)));
    // Every failure is told, after update_finished where that came.
    EXPECT_EQ(recorder.calls[1].back(), "failed RemoteOperationFailed");
    // end()[-2] is the entry just before the final "failed" entry.
    EXPECT_EQ(recorder.calls[1].end()[-2], "finished 1");
    ASSERT_FALSE(results[3]);
    EXPECT_EQ(results[3].error().kind, Kind::TcpStreamReadError);
    // Compared with the returned error's debug text, so the callback and the result carry the same
    // error.
    EXPECT_EQ(recorder.calls[3].back(), "failed " + results[3].error().debug());
    // Four devices of 3 chunks at 200 ms each: one after another would take
    // 2.4 s; four at once about 0.6 s.
    EXPECT_LT(took, std::chrono::milliseconds(1800));
}

// Stops the run once the first device has sent two chunks.
struct CancellingRecorder : FleetRecorder {
    client::CancelToken token;
    void update_progress(std::size_t d, std::uint64_t sent) override {
        FleetRecorder::update_progress(d, sent);
        // With 1000-byte chunks `sent` reaches 2000 after the second chunk, so cancelling here
        // allows exactly two chunk requests.
        if (sent >= 2000) token.cancel();
    }
};

// A cancelled run starts no further device and stops the running transfer
// between chunks without finalize: the device keeps its firmware.
TEST_F(FleetTest, ACancelledUpdateStopsBetweenChunksWithoutFinalize) {
    sim::DeviceSpec spec;
    spec.chunk_size = 1000;
    // The per-chunk latency gives the cancel time to take effect before the third chunk is sent.
    spec.chunk_latency_ms = 20;
    std::vector<std::size_t> ids;
    std::vector<client::Device> devices;
    for (int i = 0; i < 3; ++i) {
        spec.serial_number = 700 + i;
        ids.push_back(add(spec));
        devices.push_back(open(ids.back()));
    }
    std::vector<const client::Device *> fleet;
    for (const auto &d : devices) fleet.push_back(&d);

    CancellingRecorder recorder;
    // 10000 bytes is ten chunks, so the transfer is far from complete when it is cancelled.
    const std::vector<std::uint8_t> image(10000, 0x5a);
    // A bound of 1 keeps devices 1 and 2 waiting while device 0 runs, so the cancel reaches them
    // before they start and they never send a start request.
    const auto results = client::update_firmware_on_fleet(fleet, image, 1, recorder, &recorder.token);
    ASSERT_EQ(results.size(), 3u);
    for (const auto &result : results) EXPECT_EQ(result, std::unexpected(error(Kind::Cancelled)));
    EXPECT_EQ(recorder.calls[0],
              (std::vector<std::string>{"started 10000", "progress 2000", "failed Cancelled"}));
    for (std::size_t i : {1, 2}) EXPECT_EQ(recorder.calls[i], (std::vector<std::string>{"failed Cancelled"}));
    auto count = [&](std::size_t id, std::uint16_t command) {
        const auto log = simulator.requests(id);
        // Counts the requests of one command in that device's simulator log.
        return std::count_if(log.begin(), log.end(), [&](const auto &r) { return r.command == command; });
    };
    EXPECT_EQ(count(ids[0], sim::command::kFirmwareUpdateSendChunk), 2);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(count(ids[i], sim::command::kFirmwareUpdateFinalize), 0) << i;
        EXPECT_EQ(count(ids[i], sim::command::kFirmwareUpdateStart), i == 0 ? 1 : 0) << i;
    }
    // Nothing is left stuck: the same connection then updates it whole.
    FleetRecorder again;
    const std::vector<const client::Device *> first{fleet[0]};
    // No token is passed this time, on the same Device object and connection that was cancelled
    // before.
    const auto retried = client::update_firmware_on_fleet(first, image, 1, again);
    EXPECT_TRUE(retried[0]) << retried[0].error().debug();
    EXPECT_EQ(simulator.firmware_image(ids[0]), image);
}

TEST_F(FleetTest, AnyOperationRunsOverTheFleetInDeviceOrder) {
    std::vector<client::Device> devices;
    for (int i = 0; i < 5; ++i) {
        sim::DeviceSpec spec;
        spec.serial_number = 900 + i;
        spec.name = fmt::format("unit {}", i);
        devices.push_back(open(add(spec)));
    }
    std::vector<const client::Device *> fleet;
    for (const auto &d : devices) fleet.push_back(&d);
    const auto names = client::run_on_fleet(
        fleet, 2, [](const client::Device &device, std::size_t) { return device.get_name(); });
    ASSERT_EQ(names.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(names[i], fmt::format("unit {}", i));

    FleetRecorder recorder;
    // A missing file fails the whole call with one error before any device is touched, so no
    // callback is recorded.
    const auto missing = client::update_firmware_on_fleet_from_path(fleet, "/nonexistent/image.bin", 2, recorder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::FileOpenError);
    EXPECT_TRUE(recorder.calls.empty());
}

// One pool opens the devices and works on them: each is worked on right
// after it opened, while a device slow to open is still opening, never more
// than `parallel` at once, and the devices come back sorted as find_devices
// sorts them.
TEST_F(FleetTest, DevicesAreWorkedOnAsSoonAsTheyOpen) {
    client::ClientOptions options;
    options.observer = nullptr;
    // 5000 ms is well above the 1.5 s delay, so the slow device still opens instead of timing out.
    options.tcp_timeout = client::Duration::from_millis(5000);
    for (int i = 0; i < 6; ++i) {
        sim::DeviceSpec spec;
        // Serial numbers run from 960 down to 955, so the slow device 960 is listed first but
        // sorts last.
        spec.serial_number = 960 - i;
        const std::size_t id = add(spec);
        // The first named takes 1.5 s to tell its serial number.
        if (i == 0) simulator.add_fault(id, sim::Fault::delay(sim::command::kGetSerialNumber, 1500));
        options.addresses.push_back({"127.0.0.1", simulator.port(id)});
    }
    const client::Client client(options);
    std::mutex mutex;
    std::vector<std::uint64_t> worked;
    std::atomic<int> running{0}, most{0};
    const auto devices = client.find_devices_and_run(2, [&](const client::Device &device) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mutex);
        worked.push_back(device.get_serial_number());
        --running;
    });
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 6u);
    // Sorted ascending by serial number, unlike the order of the addresses.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*devices)[i].get_serial_number(), 955 + i);
    ASSERT_EQ(worked.size(), 6u);
    // 960 is worked on last because the other five were handled while it was still opening.
    EXPECT_EQ(worked.back(), 960u) << "the others waited for the slow device to open";
    // Six distinct serial numbers mean that each device was worked on exactly once.
    EXPECT_EQ(std::set(worked.begin(), worked.end()).size(), 6u);
    // The peak must not exceed the bound of 2 passed to find_devices_and_run.
    EXPECT_LE(most.load(), 2);
}

}  // namespace
}  // namespace ov_test
