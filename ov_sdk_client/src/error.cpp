// The client error's debug text and its conversions from the protocol layer's
// error and from a device's service status.
#include "ov_sdk_client/error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>


namespace ov_sdk_client {
namespace {

using Kind = Error::Kind;

struct KindInfo {
    const char *name;
    bool has_text;
};

// Indexed by Kind, in declaration order.
constexpr std::array<KindInfo, 18> kKinds{{
    {"ApiError", true},
    {"ApiNotAvailableInProtocolVersion", false},
    {"ClientSoftwareTooOldForDevice", false},
    {"ConnectionError", false},
    {"DeviceDiscoveryError", true},
    // The name as callers match it, misspelling included.
    {"FailedToAquireLock", false},
    {"FileOpenError", true},
    {"FileReadError", true},
    {"NetworkError", false},
    {"NotImplemented", false},
    {"RemoteOperationFailed", false},
    {"RemoteOperationNotPermitted", false},
    {"RemoteOperationNotSupportedByDevice", false},
    {"RemoteOperationNotSupportedByInterface", false},
    {"TcpStreamWriteError", true},
    {"TcpStreamReadError", true},
    {"Utf8Error", true},
    {"Cancelled", false},
}};
static_assert(kKinds.size() == static_cast<std::size_t>(Kind::Cancelled) + 1, "one row per error kind");

// Code points shown as \u{..} besides the control characters: invisible
// format characters, separators, private use and non-characters, which would
// otherwise vanish or disturb a terminal.
constexpr std::array<std::pair<char32_t, char32_t>, 14> kNonPrintable{{
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x061C, 0x061C},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x206F},
    {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},
    {0xE0000, 0xE0FFF},
    {0xF0000, 0xFFFFF},
    {0x100000, 0x10FFFF},
}};

bool printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    for (auto [first, last] : kNonPrintable)
        if (c >= first && c <= last) return false;
    return true;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and its
// length, or length 0 for a malformed sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        len = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, c = lead & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + len > text.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (byte(k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, len};
}

// How each service status reads as a client error.
struct ServiceMapping {
    Kind kind;
    const char *text;
};

// Indexed by ServiceStatus::Kind, in declaration order.
constexpr std::array<ServiceMapping, 7> kServiceMapping{{
    {Kind::ApiError, "Trying to convert Success to an error"},
    {Kind::RemoteOperationNotSupportedByDevice, ""},
    {Kind::RemoteOperationNotPermitted, ""},
    {Kind::RemoteOperationNotSupportedByInterface, ""},
    {Kind::RemoteOperationNotSupportedByDevice, ""},
    {Kind::RemoteOperationFailed, ""},
    {Kind::ApiError, "Encountered an unspecified error"},
}};
static_assert(kServiceMapping.size() ==
                  static_cast<std::size_t>(ov_sdk_protocol::ServiceStatus::Kind::UnspecifiedError) + 1,
              "one mapping per service status kind");

}  // namespace

const char *kind_name(Error::Kind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, len] = decode_utf8(text, i);
        if (len == 0) {
            // Not UTF-8: the byte is shown on its own.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\0': out += "\\0"; break;
        default:
            if (printable(c)) {
                out.append(text.substr(i, len));
            } else {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string Error::debug() const {
    const KindInfo &info = kKinds[static_cast<std::size_t>(kind)];
    if (!info.has_text) return info.name;
    return fmt::format("{}({})", info.name, debug_quote(text));
}

Error error_from_service_status(ov_sdk_protocol::ServiceStatus status) {
    const ServiceMapping &m = kServiceMapping[static_cast<std::size_t>(status.kind)];
    return {m.kind, m.text, Error::Cause::Refused};
}

Error protocol_to_client_error(ov_sdk_protocol::Error error) {
    using P = ov_sdk_protocol::Error::Kind;
    switch (error.kind) {
    case P::NotInProtocolVersion: return {Kind::ApiNotAvailableInProtocolVersion, {}};
    case P::ConversionError: return {Kind::NotImplemented, {}};
    case P::InvalidProtocolVersion:
        return {Kind::ApiError, fmt::format("Invalid protocol version {}", error.number), Error::Cause::Malformed};
    case P::ChunkRejected: return {Kind::NotImplemented, {}, Error::Cause::Refused};
    case P::ProtocolStatus: {
        const char *name = ov_protocol_status_name(error.number);
        // The device's error response reads as SERVICE_API_ERROR; every
        // other status is an answer that did not parse.
        const Error::Cause cause = error.number == OV_PROTOCOL_STATUS_SERVICE_API_ERROR ? Error::Cause::Refused
                                                                                        : Error::Cause::Malformed;
        return {Kind::ApiError,
                // "ocurred" kept letter for letter: scripts match this text.
                fmt::format("An error ocurred in the protocol \"{}\"",
                            name ? std::string(name) : fmt::format("{}", error.number)),
                cause};
    }
    case P::Service: return error_from_service_status(std::move(error.service));
    case P::UnfamiliarProtocolVersion: return {Kind::ClientSoftwareTooOldForDevice, {}};
    case P::TextError: return {Kind::Utf8Error, std::move(error.text)};
    }
    std::unreachable();
}

}  // namespace ov_sdk_client
