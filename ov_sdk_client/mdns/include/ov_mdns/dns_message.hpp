// DNS messages as mDNS uses them, and their bounds-checked parser. Written
// here because no Debian library offers an in-process mDNS codec without a
// daemon; it reads hostile input and is fuzzed, so it builds with C++20 too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ov_mdns/dns_name.hpp"

namespace ov_mdns {

namespace rr {
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kPtr = 12;
inline constexpr std::uint16_t kTxt = 16;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kSrv = 33;
inline constexpr std::uint16_t kNsec = 47;
inline constexpr std::uint16_t kAny = 255;
}  // namespace rr

inline constexpr std::uint16_t kClassIn = 1;
// Top bit of a class: unicast-response wanted (question), cache flush (record).
inline constexpr std::uint16_t kClassTopBit = 0x8000;

inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
// Opcode and response code: mDNS ignores messages where either is non-zero.
inline constexpr std::uint16_t kOpcodeAndRcodeMask = 0x780F;

struct Question {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t rclass = kClassIn;  // without the top bit
    bool unicast_response = false;

    bool operator==(const Question &) const = default;
};

struct PtrData {
    DnsName target;

    bool operator==(const PtrData &) const = default;
};
struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    DnsName target;

    bool operator==(const SrvData &) const = default;
};
struct TxtData {
    // Empty when the record holds no data or one empty string.
    std::vector<std::string> strings;

    bool operator==(const TxtData &) const = default;
};
struct AData {
    std::array<std::uint8_t, 4> address{};

    bool operator==(const AData &) const = default;
};
struct AaaaData {
    std::array<std::uint8_t, 16> address{};

    bool operator==(const AaaaData &) const = default;
};
// The types a name has, so a querier need not wait for the others (RFC 6762
// section 6.1). Written without compression as mDNS requires; `types` is
// ascending without repeats as read from the bitmap.
struct NsecData {
    DnsName next;
    std::vector<std::uint16_t> types;

    bool operator==(const NsecData &) const = default;
};
// A type we do not interpret; its data is skipped.
struct OtherData {
    bool operator==(const OtherData &) const = default;
};

using RecordData = std::variant<OtherData, PtrData, SrvData, TxtData, AData, AaaaData, NsecData>;

enum class Section : std::uint8_t { Answer, Authority, Additional };

struct ResourceRecord {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t rclass = kClassIn;  // without the top bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;  // 0: goodbye, the record is withdrawn
    RecordData data;
    Section section = Section::Answer;

    bool operator==(const ResourceRecord &) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    // Answer, authority and additional records in wire order.
    std::vector<ResourceRecord> records;

    bool is_response() const { return (flags & kFlagResponse) != 0; }

    bool operator==(const Message &) const = default;
};

inline constexpr std::size_t kMaxCompressionHops = 32;

// The whole message or nothing: any out-of-bounds read, bad label, name over
// 255 bytes, compression pointer that does not point strictly before the
// labels it continues (or too many of them), address of the wrong size or record data that does not
// fill its length exactly rejects the packet. NSEC data out of form is the
// exception: that record alone is kept as OtherData.
std::optional<Message> parse_message(std::span<const std::uint8_t> packet);

}  // namespace ov_mdns
