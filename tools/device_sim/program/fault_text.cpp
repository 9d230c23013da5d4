// Splitting a fault's text at its colons; numbers in decimal.
#include "fault_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace ov_device_sim::program {
namespace {

// The whole text must be a number: empty text, a leading sign or space, or a trailing character as
// in "12x" fails.
template <typename T>
bool parse_number(std::string_view text, T &value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Empty parts are kept: "3::x" gives "3", "" and "x", and "" gives a single empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

}  // namespace

std::expected<Fault, std::string> parse_fault(std::string_view text) {
    auto parts = split(text, ':');
    Fault fault;
    // "once" is recognised only as the last part, and is removed before the count check.
    if (!parts.empty() && parts.back() == "once") {
        fault.once = true;
        parts.pop_back();
    }
    auto kind = parts.size() >= 2 ? fault_kind_from_name(parts[1]) : std::nullopt;
    // After that 2 to 4 parts remain; "53:status:0:3" gives command 53, kind status, value 0 and
    // status 3.
    if (parts.size() < 2 || parts.size() > 4 || !parse_number(parts[0], fault.command) || !kind ||
        (parts.size() > 2 && !parse_number(parts[2], fault.value)) ||
        (parts.size() > 3 && !parse_number(parts[3], fault.status))) {
        return std::unexpected(fmt::format("--fault {}: expected CODE:KIND[:VALUE[:STATUS]][:once]", text));
    }
    return Fault::of_kind(*kind, fault.command, fault.value, fault.status, fault.once);
}

}  // namespace ov_device_sim::program
