// The responder against hand-made queries from the mDNS port, as another host
// on the link would send them: an address family the host lacks is answered
// with an NSEC at once, and answers the querier lists as known are not sent.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "group_listener.hpp"
#include "ov_mdns/dns_builder.hpp"
#include "ov_mdns/responder.hpp"

namespace ov_mdns {
namespace {

using namespace std::chrono_literals;
using ov_mdns_test::GroupListener;
using ov_mdns_test::Heard;

// Long enough for an answer on loopback; a missing answer costs this much.
constexpr auto kWait = 500ms;
// Instance names in the cases are children of this type, e.g. "four._zu-command-api._tcp.local.".
const DnsName kType = *parse_name_text(kDeviceServiceType);

// The parse result is dereferenced without a check, so only literal addresses are passed.
Address ip(const char *text) { return *Address::parse(text); }

// A responder that answers but does not announce, so all it sends is answers.
Responder quiet_responder(const std::vector<std::pair<std::string, std::vector<Address>>> &hosts) {
    ResponderOptions options;
    options.announcements = 0;
    auto responder = Responder::create(options);
    EXPECT_TRUE(responder) << responder.error();
    // Each host becomes one instance with host name "<name>.local." and ports counting up from
    // 4700 in list order, so "four", "six" and "dual" get 4700, 4701 and 4702.
    std::uint16_t port = 4700;
    for (const auto &[host, addresses] : hosts) {
        ServiceInstance s;
        s.instance_name = host;
        s.host_name = host + ".local.";
        s.port = port++;
        s.addresses = addresses;
        EXPECT_TRUE(responder->add(s));
    }
    return std::move(*responder);
}

// Sends the query to the group from the mDNS port; the first response heard.
std::optional<Message> ask(GroupListener &listener, const Question &q, const std::vector<ResourceRecord> &known = {}) {
    // Id 0 and no flags make a plain query; the known records go in after the question, as the
    // querier's list of answers it already holds.
    MessageBuilder b(0, 0);
    EXPECT_TRUE(b.add_question(q));
    for (const auto &r : known) EXPECT_TRUE(b.add_record(r));
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    // Sent from the listener's own socket, so the query leaves from that socket's port and any
    // response reaches the same listener.
    const auto &bytes = b.bytes();
    EXPECT_EQ(::sendto(listener.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group),
              static_cast<ssize_t>(bytes.size()));
    const auto is_response = [](const Heard &h) { return h.message && h.message->is_response(); };
    // Listening stops at the first response or after kWait; the first response among everything
    // heard is returned, and queries heard on the group are skipped.
    const auto heard = listener.listen(
        [&](const std::vector<Heard> &h) { return std::any_of(h.begin(), h.end(), is_response); }, kWait);
    for (const auto &h : heard)
        if (is_response(h)) return h.message;
    return std::nullopt;
}

// "A" for an answer of type A, "+NSEC" for an additional NSEC, and so on.
std::vector<std::string> shape(const Message &m) {
    std::vector<std::string> out;
    for (const auto &r : m.records) {
        // A type not named here shows as its number, so an unexpected record still changes the
        // shape and fails the comparison rather than vanishing.
        const std::string type = r.type == rr::kA      ? "A"
                                 : r.type == rr::kAaaa ? "AAAA"
                                 : r.type == rr::kNsec ? "NSEC"
                                 : r.type == rr::kSrv  ? "SRV"
                                 : r.type == rr::kTxt  ? "TXT"
                                                       : std::to_string(r.type);
        // Records outside the Answer section get a "+" prefix, so {"SRV", "+A", "+NSEC"} is one
        // answer with two additional records.
        out.push_back((r.section == Section::Answer ? "" : "+") + type);
    }
    return out;
}

TEST(ResponderQueries, AnswersAMissingAddressFamilyWithNsec) {
    GroupListener listener;
    ASSERT_TRUE(listener.ok());
    auto responder = quiet_responder({{"four", {ip("127.0.0.1")}},
                                      {"six", {ip("::1")}},
                                      {"dual", {ip("127.0.0.1"), ip("::1")}}});
    // nsec_owner stays null for cases that expect no NSEC, so the ASSERT_NE below fails if one
    // appears anyway.
    struct Case {
        const char *what;
        const char *name;
        std::uint16_t type;
        std::vector<std::string> shape;
        std::vector<std::uint16_t> nsec_types;  // of the NSEC, when there is one
        const char *nsec_owner = nullptr;
    };
    const char *four = "four.local.", *six = "six.local.", *four_instance = "four._zu-command-api._tcp.local.";
    // An NSEC lists the types its owner does hold: an IPv4-only host's NSEC lists A even when the
    // A itself is the answer, and an instance name, holding TXT and SRV, gets an NSEC listing
    // those two when asked for A.
    const Case cases[] = {
        {"AAAA of an IPv4-only host", four, rr::kAaaa, {"NSEC"}, {rr::kA}, four},
        {"A of an IPv6-only host", six, rr::kA, {"NSEC"}, {rr::kAaaa}, six},
        {"A of an IPv4-only host", four, rr::kA, {"A", "+NSEC"}, {rr::kA}, four},
        {"ANY of an IPv6-only host", six, rr::kAny, {"AAAA", "+NSEC"}, {rr::kAaaa}, six},
        {"AAAA of a dual-stack host", "dual.local.", rr::kAaaa, {"AAAA"}, {}},
        {"SRV of an IPv4-only instance", four_instance, rr::kSrv, {"SRV", "+A", "+NSEC"}, {rr::kA}, four},
        {"SRV of a dual-stack instance", "dual._zu-command-api._tcp.local.", rr::kSrv, {"SRV", "+A", "+AAAA"}, {}},
        {"A of an instance name", four_instance, rr::kA, {"NSEC"}, {rr::kTxt, rr::kSrv}, four_instance},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = ask(listener, {*parse_name_text(c.name), c.type, kClassIn, false});
        ASSERT_TRUE(m) << "no answer";
        EXPECT_EQ(shape(*m), c.shape);
        for (const auto &r : m->records) {
            const auto *nsec = std::get_if<NsecData>(&r.data);
            if (nsec == nullptr) continue;
            ASSERT_NE(c.nsec_owner, nullptr);
            EXPECT_TRUE(same_name(r.name, *parse_name_text(c.nsec_owner)));
            // Every NSEC checked names its own owner as next, sets cache_flush and carries a 120 s
            // TTL.
            EXPECT_TRUE(same_name(r.name, nsec->next));
            EXPECT_EQ(nsec->types, c.nsec_types);
            EXPECT_TRUE(r.cache_flush);
            EXPECT_EQ(r.ttl, 120u);
        }
    }
}

// Section and cache flag keep their defaults; these records only go into a query's known-answer
// list.
ResourceRecord known(const char *name, std::uint16_t type, RecordData data, std::uint32_t ttl) {
    ResourceRecord r;
    r.name = *parse_name_text(name);
    r.type = type;
    r.data = std::move(data);
    r.ttl = ttl;
    return r;
}

TEST(ResponderQueries, LeavesOutAnswersTheQuerierKnowsWithHalfTheirTtl) {
    GroupListener listener;
    ASSERT_TRUE(listener.ok());
    auto responder = quiet_responder({{"known", {ip("127.0.0.1")}}});
    // ours is the PTR the responder itself would answer with; other points at an instance it does
    // not have.
    const PtrData ours{child_name("known", kType)};
    const PtrData other{child_name("other", kType)};
    const Question ptr{kType, rr::kPtr, kClassIn, false};
    const Question a{*parse_name_text("known.local."), rr::kA, kClassIn, false};
    struct Case {
        const char *what;
        Question question;
        std::vector<ResourceRecord> known;
        bool answered;
    };
    const Case cases[] = {
        {"nothing known", ptr, {}, true},
        {"its PTR with half the TTL", ptr, {known("_zu-command-api._tcp.local.", rr::kPtr, ours, 60)}, false},
        {"its PTR in other case", ptr, {known("_ZU-command-api._tcp.LOCAL.", rr::kPtr, ours, 120)}, false},
        {"its PTR with under half the TTL", ptr, {known("_zu-command-api._tcp.local.", rr::kPtr, ours, 59)}, true},
        {"another instance's PTR", ptr, {known("_zu-command-api._tcp.local.", rr::kPtr, other, 120)}, true},
        {"its address", a, {known("known.local.", rr::kA, AData{{127, 0, 0, 1}}, 120)}, false},
        {"another address", a, {known("known.local.", rr::kA, AData{{127, 0, 0, 2}}, 120)}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An answered value of false means nothing was heard within kWait, so each suppressed case
        // costs the full 500 ms.
        EXPECT_EQ(ask(listener, c.question, c.known).has_value(), c.answered);
    }
}

}  // namespace
}  // namespace ov_mdns
