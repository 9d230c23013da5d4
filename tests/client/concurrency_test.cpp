// Many threads on one device, its interfaces and several devices at once:
// every answer must be the one to its own request, and nothing may race.
#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "sim_fixture.hpp"

namespace ov_test {
namespace {

constexpr std::size_t kDevices = 3;
constexpr std::size_t kInterfaces = 3;
constexpr int kRounds = 60;

using ConcurrencyTest = SimFixture;
using Kind = client::Error::Kind;

TEST_F(ConcurrencyTest, AnswersBelongToTheirOwnRequests) {
    for (std::size_t d = 0; d < kDevices; ++d) {
        sim::DeviceSpec spec;
        spec.name = fmt::format("device {}", d);
        spec.nickname = fmt::format("nick {}", d);
        spec.serial_number = 100 + d;
        spec.interfaces.resize(kInterfaces);
        for (std::size_t i = 0; i < kInterfaces; ++i)
            spec.interfaces[i].nickname = fmt::format("d{} if{}", d, i);
        add(spec);
    }
    // Devices are opened in parallel too.
    std::vector<std::optional<client::Device>> devices(kDevices);
    {
        std::vector<std::jthread> openers;
        for (std::size_t d = 0; d < kDevices; ++d)
            openers.emplace_back([&, d] { devices[d] = create(d).value(); });
    }

    std::atomic<int> mismatches{0};
    const auto check = [&](bool ok) {
        if (!ok) mismatches.fetch_add(1);
    };
    std::vector<std::jthread> workers;
    for (std::size_t d = 0; d < kDevices; ++d) {
        const auto interfaces = devices[d]->get_interfaces().value();
        // Two readers on the device itself.
        for (int reader = 0; reader < 2; ++reader) {
            workers.emplace_back([&, d, reader] {
                const client::Device &device = *devices[d];
                for (int r = 0; r < kRounds; ++r) {
                    if (reader == 0) {
                        check(device.get_name() == fmt::format("device {}", d));
                    } else {
                        check(device.get_nickname() == fmt::format("nick {}", d));
                        check(device.get_serial_number() == 100 + d);
                    }
                }
            });
        }
        // Interface 0 is only read; the others are each written and read back
        // by one thread, so the last write is always the expected answer.
        for (std::size_t i = 0; i < kInterfaces; ++i) {
            workers.emplace_back([&, d, i, interface = interfaces[i]] {
                for (int r = 0; r < kRounds; ++r) {
                    std::string expected = fmt::format("d{} if{}", d, i);
                    if (i != 0) {
                        expected = fmt::format("d{} if{} round {}", d, i, r);
                        check(interface.set_nickname(expected).has_value());
                    }
                    check(interface.get_nickname() == expected);
                    check(interface.get_status().has_value());
                }
            });
        }
        // Interfaces obtained on another thread while the others run.
        workers.emplace_back([&, d] {
            for (int r = 0; r < kRounds / 4; ++r) check(devices[d]->get_interfaces().value().size() == kInterfaces);
        });
    }
    workers.clear();
    EXPECT_EQ(mismatches.load(), 0);
    for (std::size_t d = 0; d < kDevices; ++d) EXPECT_FALSE(devices[d]->connection()->poisoned());
}

// A firmware update holds the lock for its whole run: interleaved requests on
// the same device wait and still get their own answers.
TEST_F(ConcurrencyTest, RequestsWaitForARunningFirmwareUpdate) {
    sim::DeviceSpec spec;
    spec.chunk_size = 512;
    const auto d = add(spec);
    const auto device = open(d);
    const auto interface = device.get_interfaces().value().at(0);
    std::vector<std::uint8_t> image(64 * 512, 0x5A);

    std::atomic<int> mismatches{0};
    {
        std::jthread updater([&] {
            NullCallbacks quiet;
            if (!device.update_firmware_from_blob(image, quiet)) mismatches.fetch_add(1);
        });
        std::jthread reader([&] {
            for (int r = 0; r < kRounds; ++r) {
                if (device.get_name() != sim::DeviceSpec{}.name) mismatches.fetch_add(1);
                if (!interface.get_status()) mismatches.fetch_add(1);
            }
        });
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(simulator.firmware_image(d), image);

    // The update's chunks were never split by another request.
    const auto log = simulator.requests(d);
    const auto first = std::find_if(log.begin(), log.end(), [](const auto &r) {
        return r.command == sim::command::kFirmwareUpdateStart;
    });
    ASSERT_NE(first, log.end());
    ASSERT_GE(std::distance(first, log.end()), static_cast<std::ptrdiff_t>(66));
    for (auto it = first; it != first + 66; ++it)
        EXPECT_TRUE(it->command == sim::command::kFirmwareUpdateStart ||
                    it->command == sim::command::kFirmwareUpdateSendChunk ||
                    it->command == sim::command::kFirmwareUpdateFinalize);
}

// One device reached through two connections: while an update runs on one,
// an update through the other fails at once and sends nothing, so the
// device stores the one image whole; once the first has ended, the other
// connection may update.
TEST_F(ConcurrencyTest, OneDeviceIsUpdatedOnceAtATimeWhateverTheConnection) {
    sim::DeviceSpec spec;
    spec.chunk_size = 512;
    spec.chunk_latency_ms = 5;
    const auto d = add(spec);
    const auto first = open(d);
    const auto second = open(d);
    std::vector<std::uint8_t> image(40 * 512);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);

    struct Started : client::FirmwareUpdateCallbacks {
        std::atomic<bool> started{false};
        void update_started(std::uint64_t) override { started = true; }
        void update_progress(std::uint64_t) override {}
        void start_finalizing() override {}
        void update_finished(client::FirmwareUpdateResult) override {}
    };
    Started running, refused;
    std::expected<void, client::Error> first_result;
    {
        std::jthread updater([&] { first_result = first.update_firmware_from_blob(image, running); });
        for (int i = 0; i < 2000 && !running.started; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(running.started);
        const auto starts = std::ranges::count_if(
            simulator.requests(d), [](const auto &r) { return r.command == sim::command::kFirmwareUpdateStart; });
        EXPECT_EQ(second.update_firmware_from_blob(image, refused),
                  std::unexpected(error(Kind::ApiError,
                                        "A firmware update of device 40-12345-67890-1 with serial number 1000000 is "
                                        "already running on another connection")));
        EXPECT_FALSE(refused.started);
        EXPECT_EQ(std::ranges::count_if(simulator.requests(d),
                                        [](const auto &r) { return r.command == sim::command::kFirmwareUpdateStart; }),
                  starts);
    }
    EXPECT_TRUE(first_result) << first_result.error().debug();
    EXPECT_EQ(simulator.firmware_image(d), image);
    EXPECT_TRUE(second.update_firmware_from_blob(image, refused));
    EXPECT_EQ(simulator.firmware_image(d), image);
}

}  // namespace
}  // namespace ov_test
