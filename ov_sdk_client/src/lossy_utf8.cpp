// Lossy UTF-8 decoding: every maximal subpart of an ill-formed sequence
// becomes one U+FFFD, the practice the Unicode standard recommends, so the
// same bytes always give the same text.
#include "ov_sdk_client/lossy_utf8.hpp"

#include <cstdint>
#include <utility>

namespace ov_sdk_client {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A lead byte's sequence length and the range its second byte must fall in;
// every later byte is a plain continuation byte 0x80-0xBF.
struct LeadByte {
    std::uint8_t first, last;
    std::size_t length;
    std::uint8_t second_min, second_max;
};

constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const LeadByte *lead_byte(std::uint8_t byte) {
    for (const auto &lead : kLeadBytes)
        if (byte >= lead.first && byte <= lead.last) return &lead;
    return nullptr;
}

// Number of bytes from the start of `rest` that form a well-formed sequence
// (its full length) or the maximal ill-formed subpart (at least 1), and
// whether they are well formed.
std::pair<std::size_t, bool> next_sequence(std::string_view rest) {
    const auto first = static_cast<std::uint8_t>(rest[0]);
    if (first < 0x80) return {1, true};
    const LeadByte *lead = lead_byte(first);
    if (!lead) return {1, false};
    for (std::size_t i = 1; i < lead->length; ++i) {
        if (i >= rest.size()) return {i, false};
        const auto byte = static_cast<std::uint8_t>(rest[i]);
        const std::uint8_t min = i == 1 ? lead->second_min : 0x80;
        const std::uint8_t max = i == 1 ? lead->second_max : 0xBF;
        if (byte < min || byte > max) return {i, false};
    }
    return {lead->length, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string_view rest = bytes;
    std::string text;
    text.reserve(rest.size());
    while (!rest.empty()) {
        const auto [length, well_formed] = next_sequence(rest);
        text += well_formed ? rest.substr(0, length) : kReplacement;
        rest.remove_prefix(length);
    }
    return text;
}

}  // namespace ov_sdk_client
