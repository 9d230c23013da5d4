// Typed bytes as the line editor's characters and back, without loss.
#include "typed_characters.hpp"

namespace ov_client {

namespace {

// Stand-ins for the bytes 0x80..0xFF: the low surrogates U+DC80..U+DCFF,
// which no well-formed UTF-8 decodes to.
constexpr wchar_t kStandInBase = 0xDC00;

// This range is exactly what stand_in produces for the bytes 0x80 to 0xFF. Since decode_typed
// rejects surrogate encodings, a character in this range can only have come from stand_in.
bool is_stand_in(wchar_t c) {
    return c >= kStandInBase + 0x80 && c <= kStandInBase + 0xFF;
}

TypedCharacter stand_in(unsigned char byte) {
    // For example, byte 0xFF becomes U+DCFF, and the result records that it took one byte of
    // input.
    return {static_cast<wchar_t>(kStandInBase + byte), 1};
}

// The range the byte after `lead` must lie in: it excludes overlong forms,
// surrogates and values beyond U+10FFFF.
struct Second {
    unsigned char low;
    unsigned char high;
};

Second second_range(unsigned char lead) {
    switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
    }
}

void append_utf8(std::string &out, char32_t c) {
    // Standard UTF-8 encoding by code-point range. Every character that reaches here came from a
    // well-formed sequence or is ASCII, so the bytes match what was typed.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<TypedCharacter> decode_typed(std::string_view bytes, bool at_end) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return TypedCharacter{static_cast<wchar_t>(lead), 1};
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return stand_in(lead);
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            if (at_end) return stand_in(lead);
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const Second range = i == 1 ? second_range(lead) : Second{0x80, 0xBF};
        // Only the lead is taken: the bytes after it are decoded afresh.
        if (byte < range.low || byte > range.high) return stand_in(lead);
        // Each continuation byte adds 6 bits. For example, E2 82 AC gives 0x2, then 0xA2, then
        // 0x20AC (the euro sign), taking 3 bytes.
        value = (value << 6) | (byte & 0x3F);
    }
    return TypedCharacter{static_cast<wchar_t>(value), length};
}

std::wstring decode_typed_all(std::string_view bytes) {
    std::wstring characters;
    // With at_end true, decode_typed returns nothing only for empty input, and each step consumes
    // at least one byte, so the loop ends exactly when all bytes are used.
    while (const auto typed = decode_typed(bytes, true)) {
        characters += typed->character;
        bytes.remove_prefix(typed->bytes);
    }
    return characters;
}

std::string encode_typed(std::wstring_view characters) {
    std::string out;
    out.reserve(characters.size());
    for (wchar_t c : characters) {
        if (is_stand_in(c)) {
            // Subtracting the base recovers the raw byte: U+DCFF minus 0xDC00 is 0xFF.
            out += static_cast<char>(c - kStandInBase);
        } else {
            append_utf8(out, static_cast<char32_t>(c));
        }
    }
    return out;
}

}  // namespace ov_client
