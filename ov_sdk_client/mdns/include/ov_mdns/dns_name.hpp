// Domain names as label sequences. DNS-SD instance names may hold dots and any
// UTF-8, so labels are kept whole; comparisons ignore ASCII case.
// Part of the DNS codec: builds with C++20 (the fuzz build) and allocates
// only in proportion to the bytes it is given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov_mdns {

inline constexpr std::size_t kMaxLabelLength = 63;
// Wire form: every label with its length byte, plus the root byte.
inline constexpr std::size_t kMaxNameLength = 255;

struct DnsName {
    std::vector<std::string> labels;

    std::size_t wire_length() const;
    // Every label 1..63 bytes and the wire form at most 255 bytes.
    bool valid() const;

    // Exact, byte for byte; same_name() is the DNS comparison.
    bool operator==(const DnsName &) const = default;
};

// ASCII-case-insensitive equality of whole names.
bool same_name(const DnsName &a, const DnsName &b);
// True when `name` is `suffix` with exactly one more label in front.
bool is_child_of(const DnsName &name, const DnsName &suffix);

// Presentation form "a\.b.local.": '.' separates labels, "\." and "\\" escape.
// Absent when the text does not give a valid name.
std::optional<DnsName> parse_name_text(std::string_view text);
std::string to_text(const DnsName &name);
// Lower-cased presentation form: equal for names that compare equal.
std::string name_key(const DnsName &name);

DnsName child_name(std::string label, const DnsName &parent);

}  // namespace ov_mdns
