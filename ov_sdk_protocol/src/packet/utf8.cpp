// Well-formedness of UTF-8 byte sequences (Unicode Table 3-7, as RFC 3629):
// the check made on every text written to or read from the wire.
#include "ov_protocol.h"

namespace {

// Allowed range of the byte right after a lead byte; later continuation
// bytes are always 0x80-0xBF.
struct Lead {
    uint8_t continuations;
    uint8_t second_min;
    uint8_t second_max;
};

bool classify(uint8_t lead, Lead *out) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        *out = {1, 0x80, 0xBF};
    } else if (lead == 0xE0) {
        *out = {2, 0xA0, 0xBF};
    } else if (lead == 0xED) {
        *out = {2, 0x80, 0x9F};
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        *out = {2, 0x80, 0xBF};
    } else if (lead == 0xF0) {
        *out = {3, 0x90, 0xBF};
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        *out = {3, 0x80, 0xBF};
    } else if (lead == 0xF4) {
        *out = {3, 0x80, 0x8F};
    } else {
        return false;
    }
    return true;
}

}  // namespace

extern "C" bool is_valid_utf8(const uint8_t *bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        const uint8_t lead = bytes[i];
        if (lead <= 0x7F) {
            ++i;
            continue;
        }
        Lead form{};
        if (!classify(lead, &form) || count - i - 1 < form.continuations) {
            return false;
        }
        const uint8_t second = bytes[i + 1];
        if (second < form.second_min || second > form.second_max) {
            return false;
        }
        for (size_t k = 2; k <= form.continuations; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += 1 + form.continuations;
    }
    return true;
}
