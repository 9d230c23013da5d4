// The browser's memory under a flood of made-up instances: a real device is
// still reported whatever the flood's size, order and senders, the table
// stays bounded, and a datagram costs no more with a full table than with an
// almost empty one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "ov_mdns/service_tracker.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceTracker::Clock;

const DnsName kType = *parse_name_text("_zu-command-api._tcp.local.");
const Clock::time_point t0 = Clock::time_point{} + 1h;
constexpr auto kSettle = 40ms;
const Address kRealSender = Address::v4({127, 0, 0, 1});

ResourceRecord rec(DnsName name, std::uint16_t type, RecordData data, std::uint32_t ttl = 4500) {
    ResourceRecord r;
    r.name = std::move(name);
    r.type = type;
    r.data = std::move(data);
    r.ttl = ttl;
    return r;
}

Message response(std::vector<ResourceRecord> records) {
    Message m;
    m.flags = kFlagResponse;
    m.records = std::move(records);
    return m;
}

// A made-up instance: a PTR with a long TTL and an SRV naming a host that
// never gets an address, so it can never resolve.
Message fake(int i) {
    const std::string number = std::to_string(i);
    const DnsName name = child_name("Fake " + number, kType);
    return response({rec(kType, rr::kPtr, PtrData{name}),
                     rec(name, rr::kSrv, SrvData{0, 0, 9, *parse_name_text("nowhere.local.")})});
}

Message real_device() {
    const DnsName name = child_name("Real device", kType);
    const DnsName host = *parse_name_text("real.local.");
    return response({rec(kType, rr::kPtr, PtrData{name}, 120), rec(name, rr::kSrv, SrvData{0, 0, 4000, host}, 120),
                     rec(host, rr::kA, AData{{127, 0, 0, 1}}, 120)});
}

// Fakes come from `senders` addresses 127.0.1.x in turn.
Address fake_sender(int i, int senders) { return Address::v4({127, 0, 1, static_cast<std::uint8_t>(i % senders)}); }

enum class When { Before, Amid, After };

struct FloodShape {
    const char *what;
    int fakes;
    int senders;
    When real;
};
void PrintTo(const FloodShape &c, std::ostream *out) { *out << c.what; }

class FloodTest : public testing::TestWithParam<FloodShape> {};

TEST_P(FloodTest, TheRealDeviceIsStillReportedAndTheTableStaysBounded) {
    const FloodShape &shape = GetParam();
    const TrackerLimits limits;
    ServiceTracker tracker(kType, limits, kSettle);
    std::vector<BrowseEvent> events;
    Clock::time_point now = t0;
    const int real_at = shape.real == When::Before ? 0 : shape.real == When::Amid ? shape.fakes / 2 : shape.fakes;
    for (int i = 0; i <= shape.fakes; ++i) {
        now += 20us;  // a flood of 50,000 datagrams a second
        if (i == real_at) tracker.on_response(real_device(), 1, kRealSender, now, events);
        if (i < shape.fakes) tracker.on_response(fake(i), 1, fake_sender(i, shape.senders), now, events);
        tracker.on_timer(now, events);
        tracker.follow_ups(now);
        EXPECT_LE(tracker.instance_count(), limits.max_instances);
    }
    tracker.on_timer(now + kSettle, events);

    std::vector<std::string> resolved;
    for (const auto &e : events)
        if (const auto *r = std::get_if<ServiceResolved>(&e)) resolved.push_back(r->instance_name);
    EXPECT_EQ(resolved, std::vector<std::string>{"Real device._zu-command-api._tcp.local."});
    std::size_t removed_real = 0;
    for (const auto &e : events)
        if (const auto *r = std::get_if<ServiceRemoved>(&e))
            removed_real += r->instance_name.starts_with("Real device") ? 1 : 0;
    EXPECT_EQ(removed_real, 0u);
    if (shape.senders == 1) {
        EXPECT_LE(tracker.instance_count(), limits.max_instances_per_sender + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FloodTest,
                         testing::Values(FloodShape{"1024 from one sender, real first", 1024, 1, When::Before},
                                         FloodShape{"1024 from one sender, real last", 1024, 1, When::After},
                                         FloodShape{"1100 from one sender, real amid", 1100, 1, When::Amid},
                                         FloodShape{"1100 from one sender, real last", 1100, 1, When::After},
                                         FloodShape{"5000 from one sender, real first", 5000, 1, When::Before},
                                         FloodShape{"5000 from one sender, real amid", 5000, 1, When::Amid},
                                         FloodShape{"5000 from one sender, real last", 5000, 1, When::After},
                                         FloodShape{"5000 from 64 senders, real amid", 5000, 64, When::Amid},
                                         FloodShape{"5000 from 64 senders, real last", 5000, 64, When::After}),
                         [](const testing::TestParamInfo<FloodShape> &info) {
                             std::string name = info.param.what;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// A made-up instance that resolves: its own host, with an address.
Message resolvable_fake(int i) {
    const std::string number = std::to_string(i);
    const DnsName name = child_name("Resolvable fake " + number, kType);
    const DnsName host = *parse_name_text("fake-" + number + ".local.");
    const auto low = static_cast<std::uint8_t>(i % 250 + 1);
    return response({rec(kType, rr::kPtr, PtrData{name}), rec(name, rr::kSrv, SrvData{0, 0, 9, host}),
                     rec(host, rr::kA, AData{{127, 0, 9, low}})});
}

struct ResolvableFlood {
    const char *what;
    int fakes;
    int senders;  // 0: from the real device's own address
    std::chrono::microseconds gap;
    When real;
};
void PrintTo(const ResolvableFlood &c, std::ostream *out) { *out << c.what; }

class ResolvableFloodTest : public testing::TestWithParam<ResolvableFlood> {};

// Fakes that resolve as well as a device does, filling the whole table from
// a few hosts, or churning it from the device's own address. The device
// announces once and answers two queries in the meantime, as it does in a
// scan; once reported, the scan confirms it (its device answered), and from
// then on nothing the flood does makes the browser forget it.
TEST_P(ResolvableFloodTest, TheRealDeviceIsReportedAndOnceConfirmedNeverForgotten) {
    const ResolvableFlood &shape = GetParam();
    const TrackerLimits limits;
    ServiceTracker tracker(kType, limits, kSettle);
    std::vector<BrowseEvent> events;
    Clock::time_point now = t0;
    const int first = shape.real == When::Before ? 0 : shape.real == When::Amid ? shape.fakes / 2 : shape.fakes;
    const int answers[] = {first, first + shape.fakes / 8, first + shape.fakes / 4};
    const std::string real = "Real device._zu-command-api._tcp.local.";
    bool reported = false;
    std::size_t removed_after_report = 0;
    const int end = shape.fakes + shape.fakes / 4 + static_cast<int>(kSettle / shape.gap) + 1;
    for (int i = 0; i <= end; ++i) {
        now += shape.gap;
        if (std::find(std::begin(answers), std::end(answers), i) != std::end(answers))
            tracker.on_response(real_device(), 1, kRealSender, now, events);
        if (i < shape.fakes + shape.fakes / 4) {
            const int fake = i % shape.fakes;
            tracker.on_response(resolvable_fake(fake), 1,
                                shape.senders == 0 ? kRealSender : fake_sender(fake, shape.senders), now, events);
        }
        tracker.on_timer(now, events);
        tracker.follow_ups(now);
        for (const auto &e : events) {
            if (const auto *r = std::get_if<ServiceResolved>(&e); r && r->instance_name == real && !reported) {
                reported = true;
                tracker.confirm(real);
            }
            if (const auto *r = std::get_if<ServiceRemoved>(&e); r && r->instance_name == real && reported)
                ++removed_after_report;
        }
        events.clear();
        ASSERT_LE(tracker.instance_count(), limits.max_instances);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(removed_after_report, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ResolvableFloodTest,
    testing::Values(ResolvableFlood{"512 from each of two hosts, real last", 1024, 2, 50us, When::After},
                    ResolvableFlood{"400 from each of three hosts, real last", 1200, 3, 50us, When::After},
                    ResolvableFlood{"5000 from 64 hosts, real amid", 5000, 64, 20us, When::Amid},
                    ResolvableFlood{"5000 from 1000 hosts, real amid", 5000, 1000, 20us, When::Amid},
                    ResolvableFlood{"5000 from the device's address at 16k a second, real first", 5000, 0, 62us,
                                    When::Before},
                    ResolvableFlood{"5000 from the device's address at 20k a second, real amid", 5000, 0, 50us,
                                    When::Amid}),
    [](const testing::TestParamInfo<ResolvableFlood> &info) {
        std::string name = info.param.what;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// Made-up instances arriving faster than follow-up questions may be asked
// cost no query each: the questions stay within their budget, the rest wait,
// and the wait is no busy one.
TEST(FloodFollowUps, InstancesMadeUpFasterThanTheBudgetCostNoQuestionEach) {
    const TrackerLimits limits;
    ServiceTracker tracker(kType, limits, kSettle);
    std::vector<BrowseEvent> events;
    Clock::time_point now = t0;
    std::size_t asks = 0;
    for (int i = 0; i < 5000; ++i) {  // 5,000 in one second
        now += 200us;
        tracker.on_response(fake(i), 1, fake_sender(i, 8), now, events);
        for (const auto &q : tracker.follow_ups(now)) asks += q.type == rr::kAaaa ? 0 : 1;  // A and AAAA: one ask
        events.clear();
    }
    EXPECT_LE(asks, 2 * limits.max_follow_ups_per_second);  // a full burst, then a second's worth
    EXPECT_GE(asks, limits.max_follow_ups_per_second);
    EXPECT_LE(tracker.queued_questions(), 4 * limits.max_instances);  // no pile of forgotten ones
    const auto next = tracker.next_deadline();
    ASSERT_TRUE(next);
    EXPECT_GT(*next, now);
}

// What one datagram costs, through everything the browser calls for it, with
// `tracked` instances in the table; the best of a few rounds.
Clock::duration cost_per_datagram(int tracked) {
    constexpr int kDatagrams = 4000;
    Clock::duration best = Clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        ServiceTracker tracker(kType, TrackerLimits{}, kSettle);
        std::vector<BrowseEvent> events;
        Clock::time_point now = t0;
        for (int i = 0; i < tracked; ++i) tracker.on_response(fake(i), 1, fake_sender(i, 4), now, events);
        tracker.on_response(real_device(), 1, kRealSender, now, events);
        const Message real = real_device();
        const auto start = Clock::now();
        for (int i = 0; i < kDatagrams; ++i) {
            now += 50us;
            events.clear();
            tracker.on_response(i % 2 == 0 ? real : fake(i % tracked), 1,
                                i % 2 == 0 ? kRealSender : fake_sender(i % tracked, 4), now, events);
            tracker.on_timer(now, events);
            tracker.follow_ups(now);
            tracker.next_deadline();
        }
        best = std::min(best, (Clock::now() - start) / kDatagrams);
    }
    return best;
}

TEST(FloodCost, ADatagramCostsTheSameWithAThousandInstancesAsWithTen) {
    const auto few = cost_per_datagram(10);
    const auto many = cost_per_datagram(1000);
    // Generous: a cost that grew with the table would be about 25 times.
    EXPECT_LT(many, few * 4) << "10 instances: " << few.count() << " ns, 1000 instances: " << many.count() << " ns";
}

}  // namespace
}  // namespace ov_mdns
