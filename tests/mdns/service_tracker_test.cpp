// The browser's resolution rules, fed with messages directly: what makes an
// instance resolved, found again or removed, what is ignored, the caps, and
// which follow-up questions go out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ov_mdns/service_tracker.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceTracker::Clock;

// Spelled out here, so the labels in expected names such as "Dev._zu-command-api._tcp.local." must
// agree with it.
const DnsName kType = *parse_name_text("_zu-command-api._tcp.local.");
// A fixed start one hour after the clock's epoch; every feed and tick passes t0 plus an offset, so
// timing is exact and no test waits in real time.
const Clock::time_point t0 = Clock::time_point{} + 1h;
// Settling delay given to the tracker: a found instance is reported resolved only once a tick
// reaches t0 + kSettle, so repeats from other queries or interfaces merge into one report.
constexpr auto kSettle = 40ms;
constexpr std::array<std::uint8_t, 4> kLocal{127, 0, 0, 1};
constexpr std::array<std::uint8_t, 4> kOther{127, 0, 0, 2};
constexpr std::array<std::uint8_t, 16> kLinkLocal{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
constexpr std::array<std::uint8_t, 16> kGlobal{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

DnsName instance(const std::string &label) { return child_name(label, kType); }
DnsName host(const std::string &h) { return *parse_name_text(h); }

ResourceRecord rec(DnsName name, std::uint16_t type, RecordData data, std::uint32_t ttl) {
    ResourceRecord r;
    r.name = std::move(name);
    r.type = type;
    r.data = std::move(data);
    r.ttl = ttl;
    return r;
}
// ptr, srv and a default to a 120 s TTL; passing 0 builds a goodbye record, as used in
// GoodbyeRecordsNeverResolve.
ResourceRecord ptr(const std::string &label, std::uint32_t ttl = 120) {
    return rec(kType, rr::kPtr, PtrData{instance(label)}, ttl);
}
ResourceRecord srv(const std::string &label, std::uint16_t port, const std::string &target, std::uint32_t ttl = 120) {
    return rec(instance(label), rr::kSrv, SrvData{0, 0, port, host(target)}, ttl);
}
ResourceRecord txt(const std::string &label, std::vector<std::string> strings) {
    return rec(instance(label), rr::kTxt, TxtData{std::move(strings)}, 120);
}
ResourceRecord a(const std::string &h, std::array<std::uint8_t, 4> ip, std::uint32_t ttl = 120) {
    return rec(host(h), rr::kA, AData{ip}, ttl);
}
ResourceRecord aaaa(const std::string &h, std::array<std::uint8_t, 16> ip) {
    return rec(host(h), rr::kAaaa, AaaaData{ip}, 120);
}
// Only the response flag is set; the tracker is fed answer records without any questions.
Message response(std::vector<ResourceRecord> records) {
    Message m;
    m.flags = kFlagResponse;
    m.records = std::move(records);
    return m;
}
Message device(const std::string &label, std::uint16_t port = 4000) {
    return response({ptr(label), srv(label, port, "dev.local."), txt(label, {"v=1"}), a("dev.local.", kLocal)});
}

// Expected addresses carry the interface they were heard on, so one IP heard on two interfaces is
// two distinct entries.
Address learnt(std::array<std::uint8_t, 4> ip, std::uint32_t interface) {
    Address out = Address::v4(ip);
    out.interface_index = interface;
    return out;
}

// Every feed, tick and flush appends to the one events vector, which is never cleared, so
// taken<E>() counts all events of that kind since the test began.
class TrackerTest : public testing::Test {
protected:
    explicit TrackerTest(TrackerLimits limits = {}) : tracker(kType, limits, kSettle) {}

    void feed(const Message &m, std::uint32_t interface, Clock::time_point at = t0) {
        tracker.on_response(m, interface, at, events);
    }
    void tick(Clock::time_point at) { tracker.on_timer(at, events); }
    template <class E>
    std::vector<E> taken() {
        std::vector<E> out;
        for (auto &e : events)
            if (auto *x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }

    ServiceTracker tracker;
    std::vector<BrowseEvent> events;
};

TEST_F(TrackerTest, ResolvesOnceSettledAndMergesDuplicatesPerInterface) {
    feed(device("Dev"), 2);
    ASSERT_EQ(taken<ServiceFound>().size(), 1u);
    EXPECT_EQ(taken<ServiceFound>()[0].instance_name, "Dev._zu-command-api._tcp.local.");
    EXPECT_TRUE(taken<ServiceResolved>().empty());  // still settling

    feed(device("Dev"), 2, t0 + 1ms);  // the same answer again, e.g. to the unicast-reply query
    feed(device("Dev"), 3, t0 + 2ms);  // and from a second interface
    tick(t0 + kSettle);
    auto resolved = taken<ServiceResolved>();
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].instance_name, "Dev._zu-command-api._tcp.local.");
    EXPECT_EQ(resolved[0].host_name, "dev.local.");
    EXPECT_EQ(resolved[0].port, 4000);
    EXPECT_EQ(resolved[0].txt, std::vector<std::string>{"v=1"});
    EXPECT_EQ(resolved[0].addresses, (std::vector<Address>{learnt(kLocal, 2), learnt(kLocal, 3)}));
    EXPECT_EQ(taken<ServiceFound>().size(), 1u);

    // Counts are cumulative, so still one ServiceResolved means the repeat produced no new report.
    feed(device("Dev"), 3, t0 + 1s);
    tick(t0 + 2s);
    EXPECT_EQ(taken<ServiceResolved>().size(), 1u);  // nothing gained, nothing reported
}

TEST_F(TrackerTest, OnlyLinkLocalIpv6AddressesCarryAScope) {
    feed(response({ptr("Dev"), srv("Dev", 4000, "dev.local."), aaaa("dev.local.", kLinkLocal),
                   aaaa("dev.local.", kGlobal)}),
         5);
    // flush reports the pending instance at t0 + 1ms without waiting for kSettle.
    tracker.flush(t0 + 1ms, events);
    const auto resolved = taken<ServiceResolved>();
    ASSERT_EQ(resolved.size(), 1u);
    ASSERT_EQ(resolved[0].addresses.size(), 2u);
    // Both addresses record interface 5, but only the link-local one also gets scope_id 5; the
    // other keeps 0.
    EXPECT_EQ(resolved[0].addresses[0].interface_index, 5u);
    EXPECT_EQ(resolved[0].addresses[0].scope_id, 5u);
    EXPECT_EQ(resolved[0].addresses[1].interface_index, 5u);
    EXPECT_EQ(resolved[0].addresses[1].scope_id, 0u);
}

TEST_F(TrackerTest, AddressesKeepTheOrderTheyWereLearnt) {
    // kOther is learnt before kLocal and stays first, so addresses are not sorted by value.
    feed(response({ptr("Dev"), srv("Dev", 4000, "dev.local."), a("dev.local.", kOther), a("dev.local.", kLocal)}), 1);
    tracker.flush(t0 + 1ms, events);
    ASSERT_EQ(taken<ServiceResolved>().size(), 1u);
    EXPECT_EQ(taken<ServiceResolved>()[0].addresses, (std::vector<Address>{learnt(kOther, 1), learnt(kLocal, 1)}));
}

TEST_F(TrackerTest, GoodbyeRecordsNeverResolve) {
    struct Case {
        const char *what;
        Message m;
    };
    // Each instance lacks something: a zero TTL on its SRV or A, port 0, or any address; each PTR
    // still yields ServiceFound, hence 4 found and none resolved.
    const Case cases[] = {
        {"SRV withdrawn", response({ptr("A"), srv("A", 4000, "a.local.", 0), a("a.local.", kLocal)})},
        {"address withdrawn", response({ptr("B"), srv("B", 4000, "b.local."), a("b.local.", kLocal, 0)})},
        {"port 0", response({ptr("C"), srv("C", 0, "c.local."), a("c.local.", kLocal)})},
        {"no address at all", response({ptr("D"), srv("D", 4000, "d.local.")})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        feed(c.m, 1);
    }
    tracker.flush(t0 + 1ms, events);
    EXPECT_EQ(taken<ServiceFound>().size(), 4u);
    EXPECT_TRUE(taken<ServiceResolved>().empty());
}

TEST_F(TrackerTest, PtrGoodbyeRemovesOnlyWhenNoInterfaceStillHasIt) {
    feed(device("Dev"), 1);
    feed(device("Dev"), 2);
    // The instance was heard on interfaces 1 and 2, so a PTR goodbye from 1 alone keeps it; the
    // one from 2 removes it and frees its instance and address entries.
    feed(response({ptr("Dev", 0)}), 1, t0 + 1s);
    EXPECT_TRUE(taken<ServiceRemoved>().empty());
    feed(response({ptr("Dev", 0)}), 2, t0 + 1s);
    ASSERT_EQ(taken<ServiceRemoved>().size(), 1u);
    EXPECT_EQ(taken<ServiceRemoved>()[0].instance_name, "Dev._zu-command-api._tcp.local.");
    EXPECT_EQ(tracker.instance_count(), 0u);
    EXPECT_EQ(tracker.address_count(), 0u);

    feed(device("Dev"), 1, t0 + 2s);  // back again: found and resolved anew
    tracker.flush(t0 + 1ms, events);
    // Counts of 2 include the events from before the removal, so the return was reported as new.
    EXPECT_EQ(taken<ServiceFound>().size(), 2u);
    EXPECT_EQ(taken<ServiceResolved>().size(), 2u);
}

TEST_F(TrackerTest, ExpiredPtrRemovesTheInstance) {
    // With a 1 s PTR TTL the instance is resolved by 500 ms and removed by the tick at exactly t0
    // + 1s, so the TTL ends at that instant.
    feed(response({ptr("Dev", 1), srv("Dev", 4000, "dev.local."), a("dev.local.", kLocal)}), 1);
    tick(t0 + 500ms);
    EXPECT_EQ(taken<ServiceResolved>().size(), 1u);
    EXPECT_TRUE(taken<ServiceRemoved>().empty());
    tick(t0 + 1s);
    EXPECT_EQ(taken<ServiceRemoved>().size(), 1u);
}

TEST_F(TrackerTest, ShortUnicastReplyTtlsDoNotCutALongerLifetime) {
    feed(device("Dev"), 1);
    Message unicast_reply = device("Dev");
    for (auto &r : unicast_reply.records) r.ttl = 10;
    // The 10 s TTLs arrive after the 120 s ones; nothing is removed at 60 s, so they did not
    // shorten the lifetime, which still ends at 120 s.
    feed(unicast_reply, 1, t0 + 1ms);
    tick(t0 + 60s);
    EXPECT_TRUE(taken<ServiceRemoved>().empty());
    EXPECT_EQ(taken<ServiceResolved>().size(), 1u);
    tick(t0 + 120s);
    EXPECT_EQ(taken<ServiceRemoved>().size(), 1u);
}

TEST_F(TrackerTest, OtherServicesAndUnreferencedHostsAreIgnored) {
    ResourceRecord http = ptr("Web");
    http.name = *parse_name_text("_http._tcp.local.");
    ResourceRecord nested = ptr("x");
    std::get<PtrData>(nested.data).target = child_name("deep", instance("x"));  // not a direct child
    // Ignored here: a PTR of another service type, a PTR whose target is not a direct child of
    // kType, an SRV and A for an instance no PTR named, and an A for a host no SRV names; none
    // creates an instance or stores an address.
    feed(response({http, nested, srv("Stranger", 80, "s.local."), a("s.local.", kLocal), a("nobody.local.", kOther)}),
         1);
    tracker.flush(t0 + 1ms, events);
    EXPECT_TRUE(taken<ServiceFound>().empty());
    EXPECT_EQ(tracker.instance_count(), 0u);
    EXPECT_EQ(tracker.address_count(), 0u);
}

TEST_F(TrackerTest, ReportsAgainOnlyWhenPortOrAddressesChange) {
    feed(device("Dev"), 1);
    tracker.flush(t0 + 1ms, events);
    feed(response({txt("Dev", {"v=2"})}), 1, t0 + 1s);                 // TXT only
    feed(response({a("dev.local.", kLocal, 0)}), 1, t0 + 1s);          // an address withdrawn
    feed(response({a("dev.local.", kLocal)}), 1, t0 + 2s);             // and the same one back
    // A TXT change and an address withdrawn and restored between ticks produce no new
    // ServiceResolved.
    tick(t0 + 3s);
    EXPECT_EQ(taken<ServiceResolved>().size(), 1u);
    feed(response({a("dev.local.", kOther)}), 1, t0 + 4s);             // a new address
    feed(response({srv("Dev", 4001, "dev.local.")}), 2, t0 + 4s);      // a new port, elsewhere
    feed(response({a("dev.local.", kLocal)}), 2, t0 + 4s);
    // A new address on interface 1 and a new port plus address from interface 2 produce one new
    // report; the port 4001 heard on interface 2 is the one reported.
    tick(t0 + 5s);
    const auto resolved = taken<ServiceResolved>();
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[1].port, 4001);
    EXPECT_EQ(resolved[1].addresses,
              (std::vector<Address>{learnt(kLocal, 1), learnt(kOther, 1), learnt(kLocal, 2)}));
}

TEST_F(TrackerTest, AsksForWhatAnAnswerLackedAFewTimesASecondApart) {
    // A PTR alone leads to an SRV question for that instance on the interface it came from, asked
    // at t0, t0 + 1s and t0 + 2s, never in between and not a fourth time.
    feed(response({ptr("Dev")}), 4);
    auto asked = tracker.follow_ups(t0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, rr::kSrv);
    EXPECT_TRUE(same_name(asked[0].name, instance("Dev")));
    EXPECT_EQ(asked[0].interface, 4u);
    EXPECT_TRUE(tracker.follow_ups(t0 + 500ms).empty());
    EXPECT_EQ(tracker.follow_ups(t0 + 1s).size(), 1u);
    EXPECT_EQ(tracker.follow_ups(t0 + 2s).size(), 1u);
    EXPECT_TRUE(tracker.follow_ups(t0 + 3s).empty());

    // With the SRV known but no address, both A and AAAA are asked for the target host, A first;
    // one A is enough to stop the asking.
    feed(response({srv("Dev", 4000, "dev.local.")}), 4, t0 + 4s);
    asked = tracker.follow_ups(t0 + 4s);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].type, rr::kA);
    EXPECT_EQ(asked[1].type, rr::kAaaa);
    EXPECT_TRUE(same_name(asked[0].name, host("dev.local.")));
    feed(response({a("dev.local.", kLocal)}), 4, t0 + 5s);
    EXPECT_TRUE(tracker.follow_ups(t0 + 6s).empty());
    tick(t0 + 6s);
    const auto next = tracker.next_deadline();
    ASSERT_TRUE(next);
    EXPECT_GT(*next, t0 + 6s);  // nothing left to ask: no busy wake-ups
}

class CappedTrackerTest : public TrackerTest {
protected:
    // In the flood below these limits allow 3 instances, 4 stored addresses in all and 2 addresses
    // per host.
    CappedTrackerTest() : TrackerTest(TrackerLimits{3, 4, 2}) {}
};

TEST_F(CappedTrackerTest, AFloodCannotGrowMemoryBeyondTheCaps) {
    for (int i = 0; i < 50; ++i) {
        // Named first: g++ 12 at -O3 warns falsely (-Wrestrict) when text is
        // put in front of a temporary string.
        const std::string number = std::to_string(i);
        const std::string label = "Dev " + number;
        const std::string h = "h" + number + ".local.";
        std::vector<ResourceRecord> records{ptr(label), srv(label, 4000, h)};
        // Five addresses per host, more than the per-host limit allows, so each host is trimmed to
        // 2.
        for (std::uint8_t b = 1; b <= 5; ++b) records.push_back(a(h, {127, 0, 0, b}));
        feed(response(records), 1);
    }
    // Labels after the third are dropped without a ServiceFound; the address limit is used up by
    // the first two hosts, so the third instance never resolves and only 2 resolve.
    EXPECT_EQ(tracker.instance_count(), 3u);
    EXPECT_EQ(taken<ServiceFound>().size(), 3u);
    EXPECT_EQ(tracker.address_count(), 4u);  // 2 for the first host, 2 for the second, none left for the third
    tracker.flush(t0 + 1ms, events);
    EXPECT_EQ(taken<ServiceResolved>().size(), 2u);
}

}  // namespace
}  // namespace ov_mdns
