// Parsing "HOST:PORT" with bracketed IPv6 and scopes; the name lookup is the
// client's, when it opens the address.
#include "ov_sdk_client/host_port.hpp"

#include <charconv>

#include <fmt/format.h>

namespace ov_sdk_client {
namespace {

// Takes the whole text as one decimal number from 1 to 65535; from_chars takes no sign for an
// unsigned type, so "+80" and "-1" are not numbers.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("port missing"));
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Range is judged before syntax, and only for text read to its end: "70000" and a 30-digit
    // number get the range message, while "70000x" falls through to the not-a-number one.
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && end == text.data() + text.size() &&
                                                 value > 65535))
        return std::unexpected(fmt::format("port {} is out of range", text));
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected(fmt::format("port \"{}\" is not a number", text));
    // "0" parses cleanly, so it needs its own refusal here.
    if (value == 0) return std::unexpected(std::string("port 0 cannot be connected to"));
    return static_cast<std::uint16_t>(value);
}

// Only unbracketed hosts are checked against this set; it lets through names and dotted IPv4
// addresses, but no percent sign, colon or other byte.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

std::expected<HostPort, std::string> parse_host_port(std::string_view text) {
    HostPort out;
    std::string_view port;
    // For example, "[fe80::1%eth0]:80" gives host "fe80::1%eth0", bracketed set and port text
    // "80".
    if (text.starts_with('[')) {
        // The first "]" closes the host, so "[a]]:1" leaves "]:1", which is refused as a missing
        // port.
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("\"]\" missing"));
        out.host = std::string(text.substr(1, close - 1));
        out.bracketed = true;
        const std::string_view rest = text.substr(close + 1);
        // The port is looked for before the host is checked, so "[]" reports a missing port rather
        // than a missing host.
        if (!rest.starts_with(':')) return std::unexpected(std::string("port missing"));
        port = rest.substr(1);
        if (out.host.empty()) return std::unexpected(std::string("host missing"));
        // Only the part before a "%" scope must hold a colon; "[abc%x:y]:80" is refused although
        // its scope has one.
        const std::string_view address = std::string_view(out.host).substr(0, out.host.find('%'));
        if (address.find(':') == std::string_view::npos)
            return std::unexpected(std::string("brackets hold an IPv6 address"));
        // Beyond these four characters, the address and scope are left for the name lookup to
        // judge.
        for (char c : out.host)
            if (c == '/' || c == ' ' || c == '[' || c == ']')
                return std::unexpected(fmt::format("\"{}\" is not an IPv6 address", out.host));
    } else {
        // The last colon splits host from port, so "a:b:80" yields host "a:b", which the next
        // check refuses with the hint to use brackets.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::unexpected(std::string("port missing"));
        out.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (out.host.empty()) return std::unexpected(std::string("host missing"));
        if (out.host.find(':') != std::string::npos)
            return std::unexpected(std::string("an IPv6 address needs brackets: [ADDRESS]:PORT"));
        for (char c : out.host)
            if (!host_char(c)) return std::unexpected(fmt::format("\"{}\" is not a host name", out.host));
    }
    auto number = parse_port(port);
    if (!number) return std::unexpected(std::move(number.error()));
    out.port = *number;
    return out;
}

// The bracketed flag restores the brackets, so "[::1]:80" parses and prints back as "[::1]:80".
std::string to_string(const HostPort &address) {
    if (address.bracketed) return fmt::format("[{}]:{}", address.host, address.port);
    return fmt::format("{}:{}", address.host, address.port);
}

}  // namespace ov_sdk_client
