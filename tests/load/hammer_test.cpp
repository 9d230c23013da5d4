// Many threads on the C interface at once. Every device and interface
// carries a distinct nickname, so an answer handed to the wrong request (two
// exchanges interleaved on one connection, or connections mixed up) shows as
// a wrong text, not merely as a failure.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "announced.hpp"
#include "capi_scan.hpp"
#include "ov_api.h"

namespace ov_faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sixteen threads by 100 rounds each; kThreads is also the interface count in the first test and
// the device count in the second.
constexpr int kThreads = 16;
constexpr int kRounds = 100;
// Hang guard for a whole run; a ThreadSanitizer build is several times slower.
constexpr auto kDeadline = 60s;

// A failing status becomes "<status N>", so a mismatch report shows the status and never the
// unwritten buffer.
std::string text(ov_api_status_t status, const char *buffer) {
    return status == OV_API_STATUS_SUCCESS ? std::string(buffer) : fmt::format("<status {}>", status);
}

std::string device_nickname(ov_device_t *d) {
    // 128 bytes holds a 127-byte text plus its terminator.
    char b[128];
    return text(ov_device_get_nickname(d, b, sizeof b), b);
}
std::string device_name(ov_device_t *d) {
    char b[128];
    return text(ov_device_get_name(d, b, sizeof b), b);
}
std::string interface_nickname(ov_interface_t *i) {
    char b[128];
    return text(ov_interface_get_nickname(i, b, sizeof b), b);
}

// Steps the iterator until it returns null; the interface pointers are used after the iterator is
// destroyed, while the list stays alive until its own destroy call.
std::vector<ov_interface_t *> interfaces_of(ov_interface_list_t *list) {
    std::vector<ov_interface_t *> out;
    ov_interface_iterator_t *it = ov_interface_iterator_create(list);
    while (ov_interface_t *i = ov_interface_iterator_next(it)) out.push_back(i);
    ov_interface_iterator_destroy(it);
    return out;
}

// Collects mismatches from the workers; gtest assertions stay on the main thread.
struct Mismatches {
    std::atomic<int> count{0};
    std::atomic<bool> late{false};
    std::string first;  // written once, by whoever counts the first mismatch

    void check(const std::string &got, const std::string &want) {
        if (got == want) return;
        // fetch_add returns the previous count, so only the thread that moves it from 0 to 1
        // writes first, and the main thread reads it only after every join.
        if (count.fetch_add(1) == 0) first = fmt::format("got \"{}\", expected \"{}\"", got, want);
    }
};

TEST(Hammer, SixteenThreadsOnOneDeviceAndItsInterfaces) {
    sim::DeviceSpec spec;
    spec.name = "Hammered Box";
    spec.nickname = "hammered";
    // One interface per thread, each with its own starting nickname "if-k".
    spec.interfaces.assign(kThreads, sim::InterfaceSpec{});
    for (int k = 0; k < kThreads; ++k) spec.interfaces[k].nickname = fmt::format("if-{}", k);
    AnnouncedFleet fleet({spec});

    ov_client_t *client = ov_client_create();
    ov_device_list_t *list = scan(client, 1);
    ASSERT_NE(list, nullptr);
    ov_device_t *device = ov_device_list_find_by_index(0, list);
    ov_interface_list_t *interface_list = nullptr;
    ASSERT_EQ(ov_device_get_interfaces(device, &interface_list), OV_API_STATUS_SUCCESS);
    const auto interfaces = interfaces_of(interface_list);
    ASSERT_EQ(interfaces.size(), static_cast<std::size_t>(kThreads));

    Mismatches mismatches;
    // A single deadline shared by all threads bounds the run as a whole, not each thread
    // separately.
    const auto deadline = Clock::now() + kDeadline;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread alone writes its own interface, so reading it back
            // must give this thread's latest value.
            ov_interface_t *own = interfaces[t];
            for (int round = 0; round < kRounds; ++round) {
                // A thread past the deadline sets late and leaves its remaining rounds undone.
                if (Clock::now() > deadline) {
                    mismatches.late = true;
                    return;
                }
                const std::string mine = fmt::format("t{}-r{}", t, round);
                // The status is compared as text against "0", so a failing status shows its number
                // in the first-mismatch message.
                mismatches.check(std::to_string(ov_interface_set_nickname(own, mine.c_str())), "0");
                mismatches.check(interface_nickname(own), mine);
                // No thread ever writes the device's nickname or name, so any other text here
                // means an answer was crossed with another request.
                mismatches.check(device_nickname(device), "hammered");
                mismatches.check(device_name(device), "Hammered Box");
                // Someone else's interface: either its initial or one of its
                // owner's values, never another interface's or the device's.
                const int other = (t + 1 + round) % kThreads;
                const auto seen = interface_nickname(interfaces[other]);
                const bool belongs = seen == fmt::format("if-{}", other) ||
                                     seen.starts_with(fmt::format("t{}-r", other));
                // Passing seen itself on a miss puts the unexpected text into the report.
                mismatches.check(belongs ? "ok" : seen, "ok");
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.count.load(), 0) << mismatches.first;
    EXPECT_FALSE(mismatches.late.load()) << "the run did not finish within its bound";
    // Each thread's last round writes "t{t}-r99", and the simulator's stored spec must hold
    // exactly that value.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(fleet.simulator().spec(0).interfaces[t].nickname, fmt::format("t{}-r{}", t, kRounds - 1));

    // Teardown runs in reverse order of creation: interface list, then device list, then client.
    ov_interface_list_destroy(interface_list);
    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

TEST(Hammer, SixteenThreadsOnSixteenDevices) {
    std::vector<sim::DeviceSpec> specs;
    for (int d = 0; d < kThreads; ++d) {
        sim::DeviceSpec spec;
        // Serial numbers 2000000 to 2000015 let each thread find its own device by serial.
        spec.serial_number = 2000000 + d;
        spec.name = fmt::format("Load Box {}", d);
        spec.nickname = fmt::format("box-{}", d);
        spec.interfaces[0].nickname = fmt::format("box-{}/0", d);
        spec.interfaces[1].nickname = fmt::format("box-{}/1", d);
        specs.push_back(std::move(spec));
    }
    AnnouncedFleet fleet(std::move(specs));

    ov_client_t *client = ov_client_create();
    ov_device_list_t *list = scan(client, kThreads, 600);
    ASSERT_NE(list, nullptr);

    Mismatches mismatches;
    const auto deadline = Clock::now() + kDeadline;
    std::vector<std::thread> threads;
    for (int d = 0; d < kThreads; ++d) {
        threads.emplace_back([&, d] {
            ov_device_t *device = ov_device_list_find_by_info(nullptr, 2000000 + d, list);
            if (!device) {
                // Lookup failures are recorded as mismatches, since assertions in a worker thread
                // would not stop the test.
                mismatches.check("no device", fmt::format("device {}", d));
                return;
            }
            ov_interface_list_t *interface_list = nullptr;
            if (ov_device_get_interfaces(device, &interface_list) != OV_API_STATUS_SUCCESS) {
                mismatches.check("no interfaces", fmt::format("interfaces of {}", d));
                return;
            }
            const auto interfaces = interfaces_of(interface_list);
            // Indexing by round % 2 needs exactly two interfaces, so rounds run only when exactly
            // two were listed.
            for (int round = 0; round < kRounds && interfaces.size() == 2; ++round) {
                if (Clock::now() > deadline) {
                    mismatches.late = true;
                    break;
                }
                mismatches.check(device_name(device), fmt::format("Load Box {}", d));
                mismatches.check(device_nickname(device), fmt::format("box-{}", d));
                // Even rounds read interface 0 and odd rounds read interface 1, so both
                // connections of one device are interleaved.
                mismatches.check(interface_nickname(interfaces[round % 2]),
                                 fmt::format("box-{}/{}", d, round % 2));
            }
            // Each thread destroys the interface list it obtained itself.
            ov_interface_list_destroy(interface_list);
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(mismatches.count.load(), 0) << mismatches.first;
    EXPECT_FALSE(mismatches.late.load()) << "the run did not finish within its bound";

    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

}  // namespace
}  // namespace ov_faults
