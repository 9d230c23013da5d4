// The program's own error type and the user-facing message of every client
// error kind.
#include "error.hpp"

#include <array>
#include <csignal>

#include <fmt/format.h>

namespace ov_client {

namespace {

using ClientKind = ov_sdk_client::Error::Kind;

// Which of Error's fields debug() prints in parentheses after the variant name.
enum class Payload : std::uint8_t { None, Number, Client, Text };

struct ErrorForm {
    const char *name;
    Payload payload;
};

// Indexed by the numeric value of Error::Kind, so rows must follow the enum's declaration order.
// The static_assert below checks only the count, not the order.
constexpr std::array<ErrorForm, 17> kErrorForms{{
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
    {"NoDeviceFound", Payload::None},
    {"DevicesNotOpened", Payload::Number},
    {"Interrupted", Payload::Number},
    {"NotStarted", Payload::None},
    {"OpenFileLimit", Payload::Text},
    {"SessionInputFailed", Payload::Text},
}};
static_assert(kErrorForms.size() == static_cast<std::size_t>(Error::Kind::SessionInputFailed) + 1,
              "one form per program error kind");

}  // namespace

std::string Error::debug() const {
    const ErrorForm &form = kErrorForms[static_cast<std::size_t>(kind)];
    switch (form.payload) {
    case Payload::Number:
        return fmt::format("{}({})", form.name, number);
    // The client error is shown through its own debug form inside the parentheses.
    case Payload::Client:
        return fmt::format("{}({})", form.name, client.debug());
    case Payload::Text:
        // The text is quoted, so ConfigParseError shows as ConfigParseError("...") and not as bare
        // words.
        return fmt::format("{}({})", form.name, ov_sdk_client::debug_quote(text));
    case Payload::None:
        break;
    }
    // Kinds without a payload print the name alone, for example "UnhandledError".
    return form.name;
}

std::string client_error_message(const ov_sdk_client::Error &error) {
    return ov_sdk_client::error_message(error);
}

// Kinds with fixed wording become sentences. ConfigParseError and OpenFileLimit show their text as
// it is. The kinds listed last fall through to the debug form, so CommandParseError prints as
// "CommandParseError" and IoStreamError as IoStreamError("...").
std::string error_message(const Error &error) {
    using Kind = Error::Kind;
    switch (error.kind) {
    case Kind::InvalidIndex:
        return fmt::format("Device index {} is out of range", error.number);
    case Kind::DeviceNotFound:
        return fmt::format("Unable to find device with serial number {}", error.number);
    case Kind::InvalidInterface:
        return fmt::format("Unable to find interface with index {}", error.number);
    case Kind::ApiError:
        return client_error_message(error.client);
    case Kind::ConfigParseError:
    case Kind::OpenFileLimit:
        return error.text;
    case Kind::SomeDevicesFailed:
        return fmt::format("{} of the devices failed", error.number);
    case Kind::NoDeviceFound:
        return "No device was found";
    case Kind::DevicesNotOpened:
        return fmt::format("{} of the named devices could not be opened", error.number);
    case Kind::Interrupted:
        // SIGINT and SIGTERM are named. Any other signal n reads "Interrupted by signal n".
        return fmt::format("Interrupted by {}", error.number == SIGINT    ? "SIGINT"
                                                : error.number == SIGTERM ? "SIGTERM"
                                                                          : fmt::format("signal {}", error.number));
    case Kind::NotStarted:
        return "Not started";
    case Kind::CommandParseError:
    case Kind::IoStreamError:
    case Kind::ArgsConversionError:
    case Kind::UnsuccessfulExecution:
    case Kind::UnhandledError:
    case Kind::SessionInputFailed:
        break;
    }
    return error.debug();
}

std::string error_kind_word(const Error &error) {
    // For an ApiError, the word comes from the client error's kind rather than from kErrorForms,
    // which would always give "ApiError".
    if (error.kind == Error::Kind::ApiError) return std::string(ov_sdk_client::kind_name(error.client.kind));
    return kErrorForms[static_cast<std::size_t>(error.kind)].name;
}

}  // namespace ov_client
