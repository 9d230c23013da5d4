// Device misbehaviour seen through the C interface: each row gives one fault,
// the status code the failing call must return, and what the connection is
// worth afterwards. Every call is bounded by the library's fixed 1.337 s
// stream timeout (5 s during a firmware update), so a hang shows as a failed
// time guard rather than a stuck suite.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "announced.hpp"
#include "capi_scan.hpp"
#include "firmware_fleet.hpp"
#include "ov_api.h"

namespace ov_faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = sim::command;

// Wider than the longest stream timeout stated above, so a call that times out normally passes
// while a real hang fails the time check.
constexpr auto kHangGuard = 8s;

// Returns nullopt when the call fails, so a failed read is distinguishable from an empty name in
// assertions.
std::optional<std::string> name_of(ov_device_t *device) {
    char buffer[128] = {};
    if (ov_device_get_name(device, buffer, sizeof buffer) != OV_API_STATUS_SUCCESS) return std::nullopt;
    return std::string(buffer);
}

// Records every firmware callback. The defaulted equality lets a whole expected record, such as
// {1, {kPickyStored}, 1, {1}}, be checked in one comparison.
struct Progress {
    int started = 0;
    std::vector<std::size_t> progress;
    int finalizing = 0;
    std::vector<std::uint32_t> finished;
    bool operator==(const Progress &) const = default;
};

// The lambdas capture nothing, so they convert to plain function pointers; the Progress reaches
// them through user_data and must outlive the update call.
ov_firmware_update_callbacks_t callbacks_for(Progress &p) {
    ov_firmware_update_callbacks_t c{};
    c.user_data = &p;
    c.update_started = [](void *u, std::size_t) { ++static_cast<Progress *>(u)->started; };
    c.update_progress = [](void *u, std::size_t n) { static_cast<Progress *>(u)->progress.push_back(n); };
    c.start_finalizing = [](void *u) { ++static_cast<Progress *>(u)->finalizing; };
    c.update_finished = [](void *u, std::uint32_t r) { static_cast<Progress *>(u)->finished.push_back(r); };
    return c;
}

// At 1024 bytes a chunk, 3000 bytes split into 1024 + 1024 + 952.
const std::vector<std::uint8_t> kImage(3000, 0x5a);  // three chunks of at most 1024 bytes

enum class Op { GetName, SetNickname, Identify, Firmware, InterfaceNickname, InterfaceIdentify };

// What the same device handle is worth after the failure.
enum class After {
    Usable,    // the next request succeeds with the right answer
    Reopened,  // the device hung up, or its answer never came: the next
               // request opens the connection again and succeeds there
};

// An empty `finished` skips the callback check. An empty vector asserts that update_finished was
// never called, and {1} asserts one call with result 1.
struct Row {
    const char *label;
    std::optional<sim::Fault> fault;
    std::function<void(sim::DeviceSpec &)> edit;  // spec changes for this row only
    Op op;
    ov_api_status_t expected;
    After after;
    std::optional<std::vector<std::uint32_t>> finished;  // firmware rows: update_finished results
};

// Lets gtest print a failing row by its label.
std::ostream &operator<<(std::ostream &out, const Row &row) { return out << row.label; }

class CapiFault : public testing::TestWithParam<Row> {
protected:
    // One fleet is shared by every row. TearDown must therefore undo whatever a row changed on
    // device 0.
    static void SetUpTestSuite() { fleet = new AnnouncedFleet(1); }
    static void TearDownTestSuite() {
        delete fleet;
        fleet = nullptr;
    }
    // The scan expects exactly one device; every row works on index 0 of that list.
    void SetUp() override {
        client = ov_client_create();
        list = scan(client, 1);
        ASSERT_NE(list, nullptr) << "the simulated device was not found";
        device = ov_device_list_find_by_index(0, list);
    }
    // Clears faults and resets chunk size, finalize status and service status, so edits and
    // repeating faults never reach the next row. The list is destroyed before its client.
    void TearDown() override {
        if (list) ov_device_list_destroy(list);
        ov_client_destroy(client);
        fleet->simulator().clear_faults(0);
        fleet->simulator().edit(0, [](sim::DeviceSpec &s) {
            s.chunk_size = 1024;
            s.finalize_status = 0;
            s.service_status.clear();
        });
    }

    static AnnouncedFleet *fleet;
    ov_client_t *client = nullptr;
    ov_device_list_t *list = nullptr;
    ov_device_t *device = nullptr;
};
AnnouncedFleet *CapiFault::fleet = nullptr;

TEST_P(CapiFault, FailsWithItsStatusAndLeavesTheConnectionAsDefined) {
    const Row &row = GetParam();
    auto &simulator = fleet->simulator();
    // The row's spec edit is applied before any fault is added.
    if (row.edit) simulator.edit(0, row.edit);
    const bool on_interface = row.op == Op::InterfaceNickname || row.op == Op::InterfaceIdentify;
    // For interface operations the fault is added only after the interface list is fetched, so the
    // get_interfaces request is not the one it strikes.
    if (row.fault && !on_interface) simulator.add_fault(0, *row.fault);

    Progress progress;
    auto callbacks = callbacks_for(progress);
    const auto start = Clock::now();
    ov_api_status_t status = 0;
    switch (row.op) {
    case Op::GetName: {
        // Preset text lets the test check that a failing call leaves the caller's buffer
        // unwritten.
        char buffer[128] = "untouched";
        status = ov_device_get_name(device, buffer, sizeof buffer);
        if (status != OV_API_STATUS_SUCCESS) {
            EXPECT_STREQ(buffer, "untouched");
        }
        break;
    }
    case Op::SetNickname: status = ov_device_set_nickname(device, "faulty"); break;
    case Op::Identify: status = ov_device_identify(device); break;
    case Op::Firmware:
        status = ov_device_update_firmware_from_blob(device, kImage.data(), kImage.size(), &callbacks);
        break;
    case Op::InterfaceNickname:
    case Op::InterfaceIdentify: {
        // Interfaces share the device's connection, so their faults leave
        // the device in the same state as its own.
        ov_interface_list_t *interfaces = nullptr;
        ASSERT_EQ(ov_device_get_interfaces(device, &interfaces), OV_API_STATUS_SUCCESS);
        // Only the first interface is used. The list stays alive until after the call, while the
        // iterator is released at once.
        ov_interface_iterator_t *it = ov_interface_iterator_create(interfaces);
        ov_interface_t *first = ov_interface_iterator_next(it);
        ov_interface_iterator_destroy(it);
        ASSERT_NE(first, nullptr);
        if (row.fault) simulator.add_fault(0, *row.fault);
        char buffer[64];
        status = row.op == Op::InterfaceIdentify ? ov_interface_identify(first)
                                                 : ov_interface_get_nickname(first, buffer, sizeof buffer);
        ov_interface_list_destroy(interfaces);
        break;
    }
    }
    // The time guard is checked before the status, so a hang shows as its own failure.
    EXPECT_LT(Clock::now() - start, kHangGuard);
    EXPECT_EQ(status, row.expected);
    if (row.finished) {
        EXPECT_EQ(progress.finished, *row.finished);
    }

    // Faults are cleared before the follow-up read, so a repeating fault such as close cannot
    // strike it.
    simulator.clear_faults(0);
    switch (row.after) {
    case After::Usable: EXPECT_EQ(name_of(device), "Fault Box 0"); break;
    case After::Reopened: {
        // For Reopened rows, the follow-up read must raise the accepted-connection count by
        // exactly one; Usable rows check only the answer.
        const auto accepted = simulator.activity(0).connections_accepted;
        EXPECT_EQ(name_of(device), "Fault Box 0");
        EXPECT_EQ(simulator.activity(0).connections_accepted, accepted + 1);
        break;
    }
    }
}

// Rows passing their fault through one_shot() here, and those that don't, are all cleared before
// the follow-up read.
sim::Fault once(sim::Fault f) { return f.one_shot(); }

// An expected status of 0 is success. A 200 ms delay still succeeds, while 1800 ms gives a read
// error but leaves the connection usable. Service status 9 expects the same code as 5.
// finalize_status(3) expects update_finished to report 5.
const Row kRows[] = {
    {"no_fault", {}, {}, Op::GetName, 0, After::Usable, {}},
    {"error_response", once(sim::Fault::error_response(cmd::kDeviceGetName)), {}, Op::GetName,
     OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, {}},
    {"wrong_code", once(sim::Fault::wrong_code(cmd::kDeviceGetName)), {}, Op::GetName,
     OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, {}},
    {"short_payload", once(sim::Fault::short_payload(cmd::kDeviceGetName)), {}, Op::GetName,
     OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, {}},
    {"close_mid_header", sim::Fault::close_mid_header(cmd::kDeviceGetName), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, {}},
    {"close_mid_payload", sim::Fault::close_mid_payload(cmd::kDeviceGetName), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, {}},
    {"close", sim::Fault::close(cmd::kDeviceGetName), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, {}},
    {"silent", once(sim::Fault::silent(cmd::kDeviceGetName)), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, {}},
    {"delay_within_timeout", once(sim::Fault::delay(cmd::kDeviceGetName, 200)), {}, Op::GetName, 0,
     After::Usable, {}},
    {"delay_beyond_timeout", once(sim::Fault::delay(cmd::kDeviceGetName, 1800)), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Usable, {}},
    {"oversize_length", once(sim::Fault::oversize_length(cmd::kDeviceGetName)), {}, Op::GetName,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Usable, {}},
    {"identify_failed", once(sim::Fault::service_status(cmd::kDeviceIdentify, 3)), {}, Op::Identify,
     OV_API_STATUS_REMOTE_OPERATION_FAILED, After::Usable, {}},
    {"identify_not_permitted", once(sim::Fault::service_status(cmd::kDeviceIdentify, 4)), {},
     Op::Identify, OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED, After::Usable, {}},
    {"identify_not_supported", once(sim::Fault::service_status(cmd::kDeviceIdentify, 5)), {},
     Op::Identify, OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE, After::Usable, {}},
    {"identify_unmapped_status", once(sim::Fault::service_status(cmd::kDeviceIdentify, 9)), {},
     Op::Identify, OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE, After::Usable, {}},
    {"set_nickname_unspecified", once(sim::Fault::service_status(cmd::kDeviceSetNickname, 2)), {},
     Op::SetNickname, OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, {}},
    {"interface_error_response", once(sim::Fault::error_response(cmd::kInterfaceGetNickname)), {},
     Op::InterfaceNickname, OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, {}},
    {"interface_close_mid_payload", sim::Fault::close_mid_payload(cmd::kInterfaceGetNickname), {},
     Op::InterfaceNickname, OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, {}},
    {"interface_identify_not_supported", once(sim::Fault::service_status(cmd::kInterfaceIdentify, 6)),
     {}, Op::InterfaceIdentify, OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE, After::Usable,
     {}},
    {"firmware_clean", {}, {}, Op::Firmware, 0, After::Usable, std::vector<std::uint32_t>{0}},
    {"firmware_start_error_response", once(sim::Fault::error_response(cmd::kFirmwareUpdateStart)), {},
     Op::Firmware, OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, std::vector<std::uint32_t>{}},
    {"firmware_chunk_size_zero", {}, [](sim::DeviceSpec &s) { s.chunk_size = 0; }, Op::Firmware,
     OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, std::vector<std::uint32_t>{}},
    // A rejected chunk ends the transfer; finalize still goes out, and the
    // update has failed whatever the device answers.
    {"firmware_rejected_chunk", sim::Fault::reject_chunk(1), {}, Op::Firmware,
     OV_API_STATUS_REMOTE_OPERATION_FAILED, After::Usable, std::vector<std::uint32_t>{1}},
    {"firmware_finalize_status", sim::Fault::finalize_status(3), {}, Op::Firmware,
     OV_API_STATUS_REMOTE_OPERATION_FAILED, After::Usable, std::vector<std::uint32_t>{5}},
    {"firmware_finalize_error_response", once(sim::Fault::error_response(cmd::kFirmwareUpdateFinalize)),
     {}, Op::Firmware, OV_API_STATUS_UNSPECIFIED_ERROR, After::Usable, std::vector<std::uint32_t>{1}},
    {"firmware_vanishes_after_chunk", sim::Fault::close_after_chunk(1), {}, Op::Firmware,
     OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, std::vector<std::uint32_t>{}},
    {"firmware_chunk_answer_cut", once(sim::Fault::close_mid_payload(cmd::kFirmwareUpdateSendChunk)),
     {}, Op::Firmware, OV_API_STATUS_TCP_STREAM_READ_ERROR, After::Reopened, std::vector<std::uint32_t>{}},
};

// Each instantiation is named by its label, so labels must be unique and made only of letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, CapiFault, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.label); });

// An update that cannot deliver the whole image fails: a device that rejects
// a chunk and then accepts finalize holds only what came before the chunk,
// and an image needing more chunks than a 16-bit index can number is refused
// after the start answer, before any chunk and without finalize.
TEST(CapiFirmwareFailures, AnImageNotSentWholeIsAFailedUpdate) {
    // The fleet serves two devices, which are found by serial number rather than by index.
    AnnouncedFleet fleet(firmware_fleet());
    auto &simulator = fleet.simulator();
    ov_client_t *client = ov_client_create();
    ov_device_list_t *list = scan(client, 2);
    ASSERT_NE(list, nullptr);
    // Per device: the expected status and callbacks, the number of chunk and finalize requests,
    // and how many leading image bytes the simulator holds afterwards.
    const struct {
        std::uint64_t serial_number;
        std::size_t size;
        ov_api_status_t expected;
        Progress reported;
        std::size_t chunks, finalizes, stored;
    } cases[] = {
        {kPicky, kPickyImageSize, OV_API_STATUS_REMOTE_OPERATION_FAILED, {1, {kPickyStored}, 1, {1}}, 2, 1,
         kPickyStored},
        {kTiny, kTinyImageSize, OV_API_STATUS_UNSPECIFIED_ERROR, {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial_number);
        const auto index = simulator.find_by_serial(c.serial_number).value();
        const auto image = firmware_image(c.size);
        Progress progress;
        const auto callbacks = callbacks_for(progress);
        EXPECT_EQ(ov_device_update_firmware_from_blob(ov_device_list_find_by_info(nullptr, c.serial_number, list),
                                                      image.data(), image.size(), &callbacks),
                  c.expected);
        EXPECT_EQ(progress, c.reported);
        // Start is requested exactly once on both devices, even the one refused before any chunk.
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateStart), 1u);
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateSendChunk), c.chunks);
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateFinalize), c.finalizes);
        // Compares the stored image with its first c.stored bytes; for kTiny that is zero, so
        // nothing may be stored.
        EXPECT_EQ(simulator.firmware_image(index), std::vector(image.begin(), image.begin() + c.stored));
    }
    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

// A device that disappears while an update waits for a chunk answer: the
// update returns with a read error instead of waiting forever.
TEST(CapiVanishingDevice, StopDuringFirmwareUpdateEndsTheUpdateWithAReadError) {
    AnnouncedFleet fleet(1);
    // Each chunk answer is delayed 400 ms, so the update is still waiting when the device is
    // stopped.
    fleet.simulator().add_fault(0, sim::Fault::delay(cmd::kFirmwareUpdateSendChunk, 400));
    ov_client_t *client = ov_client_create();
    ov_device_list_t *list = scan(client, 1);
    ASSERT_NE(list, nullptr);
    ov_device_t *device = ov_device_list_find_by_index(0, list);

    const auto before = fleet.simulator().activity(0).requests_received;
    ov_api_status_t status = 0;
    const auto start = Clock::now();
    // The update runs on its own thread, with no callbacks, so the test thread can stop the device
    // mid-transfer.
    std::thread update([&] {
        status = ov_device_update_firmware_from_blob(device, kImage.data(), kImage.size(), nullptr);
    });
    // start + first chunk received: the device is busy answering the chunk.
    EXPECT_TRUE(fleet.simulator().wait_for_requests(0, before + 2, 5s));
    ASSERT_TRUE(fleet.simulator().stop_device(0));
    // Joining first means status is read only after the update thread has written it.
    update.join();
    EXPECT_LT(Clock::now() - start, kHangGuard);
    EXPECT_EQ(status, OV_API_STATUS_TCP_STREAM_READ_ERROR);
    // The stopped device no longer answers, so the name read fails.
    EXPECT_EQ(name_of(device), std::nullopt);
    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

// A device that restarts on the same address: the old handle's next request
// opens its connection again and is answered, and a fresh scan finds the
// device too.
TEST(CapiRestartingDevice, OldHandleIsAnsweredAgainAndAFreshScanWorks) {
    AnnouncedFleet fleet(1);
    ov_client_t *client = ov_client_create();
    ov_device_list_t *old_list = scan(client, 1);
    ASSERT_NE(old_list, nullptr);
    ov_device_t *old_device = ov_device_list_find_by_index(0, old_list);
    ASSERT_EQ(name_of(old_device), "Fault Box 0");
    // The port is recorded to check that the restart keeps the same address the old handle uses.
    const auto port = fleet.simulator().port(0);

    ASSERT_TRUE(fleet.simulator().restart_device(0));
    EXPECT_EQ(fleet.simulator().port(0), port);

    // The old handle is answered again without a new scan.
    EXPECT_EQ(name_of(old_device), "Fault Box 0");
    std::uint64_t serial = 0;
    EXPECT_EQ(ov_device_get_serial_number(old_device, &serial), OV_API_STATUS_SUCCESS);
    // The serial of the fleet's first device, read through the old handle.
    EXPECT_EQ(serial, 1000000u);

    ov_device_list_t *new_list = scan(client, 1);
    ASSERT_NE(new_list, nullptr);
    EXPECT_EQ(name_of(ov_device_list_find_by_index(0, new_list)), "Fault Box 0");
    // A second list for the same device leaves the old handle working.
    EXPECT_EQ(name_of(old_device), "Fault Box 0");
    ov_device_list_destroy(new_list);
    // Both lists are destroyed before the client that produced them.
    ov_device_list_destroy(old_list);
    ov_client_destroy(client);
}

}  // namespace
}  // namespace ov_faults
