// The checks the parsers put on values, and the conversions after them.
#include "option_checks.hpp"

#include <fmt/format.h>

#include "ov_sdk_client/host_port.hpp"
#include "value_parsers.hpp"

namespace ov_client {

// The check leaves the value unchanged, accepting it with an empty string or rejecting it with the
// message; its name and description are left empty.
CLI::Validator u64_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = parse_u64(value);
            return parsed ? std::string{}
                          : fmt::format("invalid value '{}': {}", value, parsed.error());
        },
        "", "");
}

CLI::Validator u64_list_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = parse_u64_list(value);
            return parsed ? std::string{}
                          : fmt::format("invalid value '{}': {}", value, parsed.error());
        },
        "", "");
}

CLI::Validator address_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            auto parsed = ov_sdk_client::parse_host_port(value);
            return parsed ? std::string{}
                          : fmt::format("invalid address '{}': {}", value, parsed.error());
        },
        "", "");
}

// Rejects with kInvalidUtf8 alone, without quoting the value, unlike the number and address
// checks.
CLI::Validator utf8_check() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            return is_valid_utf8(value) ? std::string{} : kInvalidUtf8;
        },
        "", "");
}

// Splits at each comma and hands every piece to parse_u64, even the empty one a trailing or
// doubled comma leaves. The first piece it rejects fails the whole list with its reason, while
// "7,8" gives {7, 8}.
std::expected<std::vector<std::uint64_t>, std::string> parse_u64_list(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const std::size_t comma = text.find(',');
        auto parsed = parse_u64(text.substr(0, comma));
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        numbers.push_back(*parsed);
        if (comma == std::string_view::npos) return numbers;
        text.remove_prefix(comma + 1);
    }
}

// Falls back to 0 only for text that parse_u64 rejects, which u64_check has already kept out.
std::uint64_t checked_number(const std::string &text) {
    return parse_u64(text).value_or(0);
}

}  // namespace ov_client
