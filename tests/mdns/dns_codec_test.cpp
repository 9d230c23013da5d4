// The DNS codec against hand-made packets: well-formed messages survive a
// round trip, and every kind of malformed packet is rejected whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_roundtrip.hpp"
#include "ov_mdns/dns_builder.hpp"
#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {
namespace {

// Raw packet assembly, independent of the builder under test.
struct Bytes {
    std::vector<std::uint8_t> v;

    // Each helper appends in network byte order and returns the builder, so calls chain; u8 keeps
    // only the low 8 bits of its argument.
    Bytes &u8(unsigned x) {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    Bytes &u16(unsigned x) { return u8(x >> 8).u8(x & 0xFF); }
    Bytes &u32(unsigned x) { return u16(x >> 16).u16(x & 0xFFFF); }
    // One length byte, then the text; the length is not checked, so a caller can write a label
    // over 63 bytes on purpose.
    Bytes &label(const std::string &s) {
        u8(static_cast<unsigned>(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    // Uncompressed name from labels, root included.
    Bytes &name(std::initializer_list<std::string> labels) {
        for (const auto &l : labels) label(l);
        return u8(0);
    }
    // The top two bits set mark a compression pointer; `offset` counts from the start of the
    // packet, and the DNS header alone takes 12 bytes, so pointer(12) refers to the first name
    // after it.
    Bytes &pointer(unsigned offset) { return u16(0xC000 | offset); }
    // The ID is 0 and the flags mark an authoritative response; the counts are questions, answers,
    // authority and additional records, in that order.
    Bytes &header(unsigned qd, unsigned an = 0, unsigned ns = 0, unsigned ar = 0) {
        return u16(0).u16(kFlagResponse | kFlagAuthoritative).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // Type, class IN, TTL 120, then data length and data.
    Bytes &record_tail(unsigned type, const std::vector<std::uint8_t> &data) {
        u16(type).u16(kClassIn).u32(120).u16(static_cast<unsigned>(data.size()));
        v.insert(v.end(), data.begin(), data.end());
        return *this;
    }
};

// Dereferenced without a check: these texts must parse. The escaped dot keeps "Device. 1" as a
// single label.
const DnsName kType = *parse_name_text("_zu-command-api._tcp.local.");
const DnsName kInstance = *parse_name_text("Device\\. 1._zu-command-api._tcp.local.");
const DnsName kHost = *parse_name_text("dev-1.local.");

// TTL 120 matches what record_tail writes, so records made here compare equal to the hand-built
// bytes; cache_flush defaults to on.
ResourceRecord make(DnsName name, std::uint16_t type, RecordData data, Section section, bool flush = true) {
    ResourceRecord r;
    r.name = std::move(name);
    r.type = type;
    r.data = std::move(data);
    r.ttl = 120;
    r.cache_flush = flush;
    r.section = section;
    return r;
}

// One record of each data type the codec reads, spread over all three sections. In the NSEC data,
// type 0x1234 falls in window 0x12, so that bitmap needs a second window beside window 0.
Message full_response() {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions.push_back({kType, rr::kPtr, kClassIn, true});
    m.records = {
        make(kType, rr::kPtr, PtrData{kInstance}, Section::Answer, false),
        make(kInstance, rr::kSrv, SrvData{0, 0, 4000, kHost}, Section::Authority),
        make(kInstance, rr::kTxt, TxtData{{"ver=2", ""}}, Section::Additional),
        make(kHost, rr::kA, AData{{127, 0, 0, 1}}, Section::Additional),
        make(kHost, rr::kAaaa, AaaaData{{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, Section::Additional),
        make(kHost, rr::kNsec, NsecData{kHost, {rr::kA, rr::kTxt, 0x1234}}, Section::Additional),
    };
    return m;
}

// EXPECT rather than ASSERT, so a refused entry is reported and the remaining entries are still
// added.
std::vector<std::uint8_t> build(const Message &m, bool compress) {
    MessageBuilder b(m.id, m.flags, compress);
    for (const auto &q : m.questions) EXPECT_TRUE(b.add_question(q));
    for (const auto &r : m.records) EXPECT_TRUE(b.add_record(r));
    return b.bytes();
}

TEST(DnsCodec, ResponseRoundTripsWithAndWithoutCompression) {
    const Message m = full_response();
    const auto plain = build(m, false);
    const auto compressed = build(m, true);
    // Compression must pay off here, since the same names recur across the records.
    EXPECT_LT(compressed.size(), plain.size());
    for (const auto *bytes : {&plain, &compressed}) {
        const auto parsed = parse_message(*bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, m);
        EXPECT_TRUE(ov_mdns_test::dns_round_trip_holds(*bytes));
    }
}

TEST(DnsCodec, AcceptsUnknownTypesAndRecordsOfOtherServices) {
    Bytes p;
    p.header(0, 2, 0, 1);
    // The data length is 6: the label "web" takes 4 bytes and the pointer 2. The pointer leads to
    // "_http._tcp.local" at offset 12, so the target reads as four labels.
    p.name({"_http", "_tcp", "local"}).u16(rr::kPtr).u16(kClassIn).u32(120).u16(6).label("web").pointer(12);
    // The owner name is a bare pointer to the first name. The record of type 47 must still be
    // kept, as OtherData.
    p.pointer(12).record_tail(47, {0xAA, 0xBB, 0xCC});
    p.name({"dev-1", "local"}).record_tail(rr::kA, {127, 0, 0, 1});
    const auto m = parse_message(p.v);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->records.size(), 3u);
    EXPECT_EQ(std::get<PtrData>(m->records[0].data).target.labels,
              (std::vector<std::string>{"web", "_http", "_tcp", "local"}));
    EXPECT_TRUE(std::holds_alternative<OtherData>(m->records[1].data));
    EXPECT_EQ(m->records[1].type, 47);
    EXPECT_EQ(m->records[2].section, Section::Additional);
}

// The form RFC 6762 section 6.1 gives: the next name written out in full even
// where it could be compressed, then one bitmap window.
TEST(DnsCodec, WritesNsecWithItsNextNameUncompressed) {
    MessageBuilder b(0, kFlagResponse | kFlagAuthoritative, true);
    ASSERT_TRUE(b.add_record(make(kHost, rr::kA, AData{{127, 0, 0, 1}}, Section::Answer, false)));
    ASSERT_TRUE(b.add_record(make(kHost, rr::kNsec, NsecData{kHost, {rr::kA}}, Section::Additional)));
    Bytes expected;
    expected.header(0, 1, 0, 1);
    expected.name({"dev-1", "local"}).record_tail(rr::kA, {127, 0, 0, 1});
    // Data length 16 is 13 bytes for the uncompressed name dev-1.local plus 3 for the window. The
    // class carries the top bit because make() defaults to cache flush, and the A record above was
    // made without it.
    expected.pointer(12).u16(rr::kNsec).u16(kClassIn | kClassTopBit).u32(120).u16(16);
    // Window 0, bitmap of 1 byte, and 0x40 sets the bit for type 1 (A), the second bit from the
    // top of byte 0.
    expected.name({"dev-1", "local"}).u8(0).u8(1).u8(0x40);
    EXPECT_EQ(b.bytes(), expected.v);
    const auto parsed = parse_message(b.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<NsecData>(parsed->records[1].data), (NsecData{kHost, {rr::kA}}));
}

// NSEC data that breaks RFC 4034's form is skipped like an unknown type: the
// rest of the packet still counts.
TEST(DnsCodec, SkipsNsecDataItCannotRead) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> data;
    };
    // Each case begins with the next name "a." (1, 'a', 0); the bytes after it are the bitmap part
    // under test.
    const Case cases[] = {
        {"window without its length", {1, 'a', 0, 0}},
        {"window of no bytes before the real one", {1, 'a', 0, 0, 0, 0, 1, 0x40}},
        {"window of 33 bytes", [] {
             std::vector<std::uint8_t> d{1, 'a', 0, 0, 33};
             d.resize(d.size() + 33, 0xFF);
             return d;
         }()},
        {"bitmap past its data", {1, 'a', 0, 0, 4, 0x40}},
        {"windows out of order", {1, 'a', 0, 1, 1, 0x40, 0, 1, 0x40}},
        {"window repeated", {1, 'a', 0, 0, 1, 0x40, 0, 1, 0x40}},
        {"next name past its data", {1, 'a'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes p;
        // One answer and one additional record. The A record after the bad NSEC shows that parsing
        // went on past its data.
        p.header(0, 1, 0, 1).name({"a", "local"}).record_tail(rr::kNsec, c.data);
        p.name({"a", "local"}).record_tail(rr::kA, {127, 0, 0, 1});
        const auto m = parse_message(p.v);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->records.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<OtherData>(m->records[0].data));
        EXPECT_EQ(std::get<AData>(m->records[1].data).address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    }
}

struct Malformed {
    const char *what;
    std::vector<std::uint8_t> packet;
};

std::vector<Malformed> malformed_packets() {
    std::vector<Malformed> cases;
    auto add = [&](const char *what, Bytes b) { cases.push_back({what, std::move(b.v)}); };
    // Six bytes, while the header needs 12.
    add("header cut short", Bytes().u16(0).u16(0).u16(0));
    add("question count beyond the data", Bytes().header(2).name({"local"}).u16(rr::kPtr).u16(kClassIn));
    add("answer count beyond the data", Bytes().header(0, 3).name({"a", "local"}).record_tail(rr::kA, {1, 2, 3, 4}));
    // The pointer sits at offset 12 and points to 12.
    add("pointer to itself", Bytes().header(1).pointer(12).u16(rr::kPtr).u16(kClassIn));
    // Label "a" at offset 12, then a pointer at 14 back to 12, which would repeat forever.
    add("pointer looping back into its own name",
        Bytes().header(1).label("a").pointer(12).u16(rr::kPtr).u16(kClassIn));
    {
        Bytes b;
        // Offsets: pointer at 12–13, type and class at 14–17, so the pointer targets "local" at
        // 18, ahead of itself.
        b.header(1).pointer(18).u16(rr::kPtr).u16(kClassIn).name({"local"});
        add("forward pointer", b);
    }
    {
        Bytes b;
        // A length byte of 0x40 is 64, one over the largest label length.
        b.header(1).u8(0x40);
        b.v.insert(b.v.end(), 64, 'x');
        b.u8(0).u16(rr::kPtr).u16(kClassIn);
        add("label of 64 bytes", b);
    }
    // 0x81 has top bits 10, which mark neither a plain label nor a pointer.
    add("reserved label type 0x80", Bytes().header(1).u8(0x81).u8('x').u8(0).u16(rr::kPtr).u16(kClassIn));
    {
        const std::string l63(63, 'x');
        // Four labels of 1+63 bytes, then 1+3 for "abc", then the root byte: 261 bytes in all,
        // over the 255-byte limit.
        add("name over 255 bytes",
            Bytes().header(1).name({l63, l63, l63, l63, "abc"}).u16(rr::kPtr).u16(kClassIn));
    }
    add("record header cut short", Bytes().header(0, 1).name({"a", "local"}).u16(rr::kA).u16(kClassIn));
    {
        Bytes b;
        // The data length says 10, but only two bytes follow.
        b.header(0, 1).name({"a", "local"}).u16(rr::kTxt).u16(kClassIn).u32(120).u16(10).u8(3).u8('a');
        add("record data cut short", b);
    }
    add("A record of 5 bytes", Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kA, {1, 2, 3, 4, 5}));
    add("AAAA record of 4 bytes", Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kAaaa, {1, 2, 3, 4}));
    // The name "b." ends after 3 of the 4 data bytes, leaving 0xFF unread.
    add("PTR name shorter than its data",
        Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kPtr, {1, 'b', 0, 0xFF}));
    // A label of 3 bytes with only 2 bytes left in the data.
    add("PTR name longer than its data",
        Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kPtr, {3, 'a', 'b'}));
    // Priority, weight and port take 6 bytes before the target; 5 are given.
    add("SRV shorter than its fixed fields",
        Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kSrv, {0, 0, 0, 0, 0x0F}));
    add("TXT string past its data", Bytes().header(0, 1).name({"a", "local"}).record_tail(rr::kTxt, {5, 'a', 'b'}));
    return cases;
}

TEST(DnsCodec, RejectsMalformedPacketsWhole) {
    for (const auto &c : malformed_packets()) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parse_message(c.packet));
    }
}

TEST(DnsCodec, FollowsCompressionChainsUpToTheHopLimit) {
    // The first question, "a" plus type and class, spans offsets 12 to 18, so the second starts at
    // 19; each pointer question after it takes 2+4 = 6 bytes.
    auto chain = [](unsigned questions) {
        // Question k (k >= 1) is a pointer to the name of question k-1.
        Bytes b;
        b.header(questions).name({"a"}).u16(rr::kPtr).u16(kClassIn);
        unsigned previous = 12, offset = 12 + 3 + 4;
        for (unsigned i = 1; i < questions; ++i) {
            b.pointer(previous).u16(rr::kPtr).u16(kClassIn);
            previous = offset;
            offset += 6;
        }
        return b.v;
    };
    // With kMaxCompressionHops+1 questions, the last name takes exactly kMaxCompressionHops hops
    // to reach "a"; one more question makes it one hop too many, and the whole message is refused.
    const auto at_limit = parse_message(chain(kMaxCompressionHops + 1));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->questions.back().name.labels, std::vector<std::string>{"a"});
    EXPECT_FALSE(parse_message(chain(kMaxCompressionHops + 2)));
}

TEST(DnsNames, CompareIgnoringCaseAndKeepDotsInsideLabels) {
    EXPECT_EQ(kInstance.labels.front(), "Device. 1");
    EXPECT_EQ(to_text(kInstance), "Device\\. 1._zu-command-api._tcp.local.");
    EXPECT_TRUE(same_name(*parse_name_text("DEV-1.Local."), kHost));
    EXPECT_EQ(name_key(*parse_name_text("DEV-1.Local")), name_key(kHost));
    EXPECT_TRUE(is_child_of(kInstance, kType));
    // A name is not its own child.
    EXPECT_FALSE(is_child_of(kType, kType));
    const std::string too_long(64, 'x');
    // Each must fail: an empty text, an empty label, an escape with nothing after it, and a
    // 64-byte label.
    for (const std::string &bad : {std::string(), std::string("a..local."), std::string("trailing\\"), too_long}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_name_text(bad));
    }
}

TEST(DnsBuilder, RefusesWhatItCannotWriteAndLeavesTheMessageIntact) {
    // The last argument caps the message size at 70 bytes, which the SRV record below would
    // exceed.
    MessageBuilder b(7, 0, true, 70);
    ASSERT_TRUE(b.add_question({kType, rr::kPtr, kClassIn, false}));
    // Snapshot taken so the test can show that each refused add leaves the bytes untouched.
    const auto before = b.bytes();
    DnsName long_label{{std::string(64, 'x'), "local"}};
    EXPECT_FALSE(b.add_question({long_label, rr::kPtr, kClassIn, false}));
    EXPECT_FALSE(b.add_record(make(kHost, rr::kA, AaaaData{}, Section::Answer)));          // data of another type
    EXPECT_FALSE(b.add_record(make(kInstance, rr::kSrv, SrvData{0, 0, 1, kHost}, Section::Answer)));  // over 70 bytes
    EXPECT_EQ(b.bytes(), before);
    EXPECT_TRUE(b.add_record(make(kHost, rr::kA, AData{{1, 2, 3, 4}}, Section::Additional)));
    // Records must come in section order, so an Answer cannot follow an Additional record.
    // Questions cannot follow any record either.
    EXPECT_FALSE(b.add_record(make(kHost, rr::kA, AData{{1, 2, 3, 4}}, Section::Answer)));  // out of order
    EXPECT_FALSE(b.add_question({kType, rr::kPtr, kClassIn, false}));
    // Only the entries that were accepted are in the output, and the ID set at construction is
    // kept.
    const auto parsed = parse_message(b.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 7);
    EXPECT_EQ(parsed->questions.size(), 1u);
    EXPECT_EQ(parsed->records.size(), 1u);
}

}  // namespace
}  // namespace ov_mdns
