// The device client's one error type, its debug text, and the conversions
// from the protocol layer's error and from a device's service status.
#pragma once

#include <cstdint>
#include <string>

#include "ov_sdk_protocol/error.hpp"
#include "ov_sdk_protocol/service_status.hpp"

namespace ov_sdk_client {

struct Error {
    enum class Kind : std::uint8_t {
        ApiError,  // text
        ApiNotAvailableInProtocolVersion,
        ClientSoftwareTooOldForDevice,
        ConnectionError,
        DeviceDiscoveryError,  // text
        FailedToAquireLock,
        FileOpenError,  // text
        FileReadError,  // text
        NetworkError,
        NotImplemented,
        RemoteOperationFailed,
        RemoteOperationNotPermitted,
        RemoteOperationNotSupportedByDevice,
        RemoteOperationNotSupportedByInterface,
        TcpStreamWriteError,  // text
        TcpStreamReadError,   // text
        Utf8Error,            // text
        Cancelled,            // stopped by the caller's CancelToken
    };

    // Who failed, for callers that sort errors by it: a read that timed out
    // or that the device cut short by closing; an answer by which the device
    // refused (an error response, a failing service status, a rejected
    // chunk) or one that makes no sense (wrong code, short payload).
    // Unknown for every other error.
    enum class Cause : std::uint8_t { Unknown, Timeout, Closed, Refused, Malformed };

    Kind kind;
    std::string text;  // only for the kinds marked "text"
    Cause cause = Cause::Unknown;

    // e.g. ClientSoftwareTooOldForDevice, TcpStreamReadError("Failed to read packet header")
    std::string debug() const;

    // The cause is a detail of the same error, not another one: errors
    // compare by kind and text.
    bool operator==(const Error &other) const { return kind == other.kind && text == other.text; }
};

// The sentence shown to a person, e.g. "Failed to read from a TCP stream
// with error: Failed to read packet header".
std::string error_message(const Error &error);

// Name of a kind, as the debug text shows it.
const char *kind_name(Error::Kind kind);

// Debug form of a text: double-quoted with backslash escapes and \u{..} for
// other control characters.
std::string debug_quote(std::string_view text);

// Never fails. A ConversionError becomes NotImplemented; the exchange that
// met it reports its text as a ConversionNotImplemented event.
Error protocol_to_client_error(ov_sdk_protocol::Error error);

// Success has no error form: converting it yields
// ApiError("Trying to convert Success to an error").
Error error_from_service_status(ov_sdk_protocol::ServiceStatus status);

}  // namespace ov_sdk_client
