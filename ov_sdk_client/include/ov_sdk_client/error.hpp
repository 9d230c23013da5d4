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

    Kind kind;
    std::string text;  // only for the kinds marked "text"

    // e.g. ClientSoftwareTooOldForDevice, TcpStreamReadError("Failed to read packet header")
    std::string debug() const;

    bool operator==(const Error &) const = default;
};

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
