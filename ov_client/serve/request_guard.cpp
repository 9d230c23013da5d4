/*
 * Pure string checks on request headers: Host and Origin are parsed and compared with the
 * listening address, and tokens are compared in a time that depends on the token's length only.
 * origin_allowed reduces to host_names_server on the origin's authority, and bearer_matches
 * reduces to token_matches, so each rule is written once.
 */
#include "request_guard.hpp"

#include <algorithm>
#include <cctype>

namespace ov_client::serve {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Each byte goes through unsigned char because std::tolower on a negative char is undefined.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    // The "127." prefix takes in every 127.x.y.z address; only the bare "::1" counts, not "[::1]".
    return h == "localhost" || h == "::1" || h.starts_with("127.");
}

bool host_names_server(std::string_view header, const ov_sdk_client::HostPort &listen) {
    std::string host;
    std::string_view port;
    // Bracketed form: "[::1]:8080" gives host "::1" and port "8080"; any text after "]" other than
    // ":port" is refused.
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        if (close == std::string_view::npos) return false;
        host = lower(header.substr(1, close - 1));
        const auto rest = header.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        // Unbracketed form splits at the first colon, so "localhost:8080" gives host "localhost"
        // and port "8080".
        const auto colon = header.find(':');
        host = lower(header.substr(0, colon));
        if (colon != std::string_view::npos) port = header.substr(colon + 1);
    }
    if (host.empty()) return false;
    // A missing port is accepted; a present one must equal the listening port as text, so "8080"
    // matches but "08080" does not.
    if (!port.empty() && port != std::to_string(listen.port)) return false;
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == lower(listen.host);
}

bool origin_allowed(std::string_view origin, const ov_sdk_client::HostPort &listen) {
    if (origin.empty()) return true;
    constexpr std::string_view scheme = "http://";
    if (!origin.starts_with(scheme)) return false;
    const std::string_view authority = origin.substr(scheme.size());
    // An origin is scheme and authority only; a path, user or query is no origin.
    if (authority.find_first_of("/@?#") != std::string_view::npos) return false;
    return host_names_server(authority, listen);
}

bool bearer_matches(std::string_view header, std::string_view token) {
    constexpr std::string_view prefix = "Bearer ";
    return header.starts_with(prefix) && token_matches(header.substr(prefix.size()), token);
}

bool token_matches(std::string_view given, std::string_view token) {
    if (token.empty()) return false;
    // A length mismatch sets the difference at once, but the loop still runs over every byte of
    // the token; given bytes beyond its end are XORed with 0.
    unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

}  // namespace ov_client::serve
