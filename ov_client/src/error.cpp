// The program's own error type and the user-facing message of every client
// error kind.
#include "error.hpp"

#include <array>

#include <fmt/format.h>

namespace ov_client {

namespace {

using ClientKind = ov_sdk_client::Error::Kind;

enum class Payload : std::uint8_t { None, Number, Client, Text };

struct ErrorForm {
    const char *name;
    Payload payload;
};

constexpr std::array<ErrorForm, 12> kErrorForms{{
    {"InvalidIndex", Payload::Number},
    {"ApiError", Payload::Client},
    {"DeviceNotFound", Payload::Number},
    {"InvalidInterface", Payload::Number},
    {"CommandParseError", Payload::None},
    {"ConfigParseError", Payload::Text},
    {"IoStreamError", Payload::Text},
    {"ArgsConversionError", Payload::Text},
    {"UnsuccessfulExecution", Payload::None},
    {"UnhandledError", Payload::None},
    {"SomeDevicesFailed", Payload::Number},
    {"SessionInputFailed", Payload::Text},
}};

// Indexed by the client error kind; "{}" takes the error's text.
constexpr std::array<const char *, 17> kClientMessages{{
    "Internal error {}",
    "Encountered API not implemented on device",
    "Encountered a device with incompatible firmware (device firmware is newer than this tool)",
    "Failed to connect to devices",
    "Failed mDNS service discovery with error: {}",
    "",
    "Failed to open file with error message: {}",
    "Failed to read file with error message: {}",
    "A network error occurred",
    "Function not implemented fully yet",
    "Failed operation on device",
    "Failed operation on device, not permitted",
    "Failed operation, not supported by this device",
    "Failed operation on device, not supported by this interface",
    "Failed to write to a TCP stream with error: {}",
    "Failed to read from a TCP stream with error: {}",
    "A text encoding occerred: {}",
}};

}  // namespace

std::string Error::debug() const {
    const ErrorForm &form = kErrorForms[static_cast<std::size_t>(kind)];
    switch (form.payload) {
    case Payload::Number:
        return fmt::format("{}({})", form.name, number);
    case Payload::Client:
        return fmt::format("{}({})", form.name, client.debug());
    case Payload::Text:
        return fmt::format("{}({})", form.name, ov_sdk_client::debug_quote(text));
    case Payload::None:
        break;
    }
    return form.name;
}

std::string client_error_message(const ov_sdk_client::Error &error) {
    return fmt::format(fmt::runtime(kClientMessages[static_cast<std::size_t>(error.kind)]),
                       error.text);
}

}  // namespace ov_client
