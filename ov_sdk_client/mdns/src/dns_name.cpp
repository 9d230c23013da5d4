// Domain names as label sequences: validity, case-insensitive comparison and
// the escaped text form used for service types and map keys.
#include "ov_mdns/dns_name.hpp"

#include <algorithm>

namespace ov_mdns {
namespace {

// ASCII only; other bytes compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_label(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// '.' and '\' are escaped so parse_name_text reads the label back: label "a.b" becomes "a\.b.".
void append_label(std::string &out, std::string_view label, bool fold) {
    for (char c : label) {
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(fold ? lower(c) : c);
    }
    out.push_back('.');
}

// The root name is "."; any other name ends with a dot.
std::string text(const DnsName &name, bool fold) {
    if (name.labels.empty()) return ".";
    std::string out;
    for (const auto &label : name.labels) append_label(out, label, fold);
    return out;
}

}  // namespace

// Counts each label's length byte and the final zero byte: "_http._tcp" gives 1 + 6 + 5 = 12.
std::size_t DnsName::wire_length() const {
    std::size_t length = 1;
    for (const auto &label : labels) length += label.size() + 1;
    return length;
}

// A name with no labels (the root) is valid.
bool DnsName::valid() const {
    return std::all_of(labels.begin(), labels.end(),
                       [](const std::string &l) { return !l.empty() && l.size() <= kMaxLabelLength; }) &&
           wire_length() <= kMaxNameLength;
}

bool same_name(const DnsName &a, const DnsName &b) {
    return a.labels.size() == b.labels.size() &&
           std::equal(a.labels.begin(), a.labels.end(), b.labels.begin(),
                      [](const std::string &x, const std::string &y) { return same_label(x, y); });
}

// True only when the name has exactly one label more than the suffix; the first label may be
// anything.
bool is_child_of(const DnsName &name, const DnsName &suffix) {
    if (name.labels.size() != suffix.labels.size() + 1) return false;
    return std::equal(suffix.labels.begin(), suffix.labels.end(), name.labels.begin() + 1,
                      [](const std::string &x, const std::string &y) { return same_label(x, y); });
}

// A trailing dot is optional; an empty label ("a..b"), a trailing backslash or empty text yield
// nothing, while "." gives the root.
std::optional<DnsName> parse_name_text(std::string_view in) {
    DnsName name;
    std::string label;
    bool escaped = false;
    for (char c : in) {
        if (escaped) {
            label.push_back(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '.') {
            if (label.empty()) return std::nullopt;
            name.labels.push_back(std::move(label));
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    if (escaped) return std::nullopt;
    if (!label.empty()) name.labels.push_back(std::move(label));
    if (name.labels.empty() && in != ".") return std::nullopt;
    if (!name.valid()) return std::nullopt;
    return name;
}

std::string to_text(const DnsName &name) { return text(name, false); }

// Case-folded, so any two names that same_name matches give the same key.
std::string name_key(const DnsName &name) { return text(name, true); }

// The result is not checked with valid().
DnsName child_name(std::string label, const DnsName &parent) {
    DnsName name;
    name.labels.reserve(parent.labels.size() + 1);
    name.labels.push_back(std::move(label));
    name.labels.insert(name.labels.end(), parent.labels.begin(), parent.labels.end());
    return name;
}

}  // namespace ov_mdns
