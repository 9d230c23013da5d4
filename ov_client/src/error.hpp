// The program's own error type and the user-facing message of every client
// error kind. Commands return these; only the entry and the interactive loop
// turn them into text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ov_sdk_client/error.hpp"

namespace ov_client {

struct Error {
    enum class Kind : std::uint8_t {
        InvalidIndex,      // number
        ApiError,          // client
        DeviceNotFound,    // number
        InvalidInterface,  // number
        CommandParseError,
        ConfigParseError,     // text
        IoStreamError,        // text
        ArgsConversionError,  // text
        UnsuccessfulExecution,
        UnhandledError,
        SomeDevicesFailed,  // number: how many
        NoDeviceFound,      // a fleet selection that selects nothing
        DevicesNotOpened,   // number: how many named devices
        Interrupted,        // number: the signal that stopped the command
        NotStarted,         // a device an interrupted fleet run did not reach
        OpenFileLimit,       // text: how many files the devices need, and the limit
        SessionInputFailed,  // text: the line editor's diagnostic
    };

    explicit Error(Kind k) : kind(k) {}

    Kind kind;
    std::uint64_t number = 0;
    std::string text;
    ov_sdk_client::Error client{};
    // The serial number of the device the error belongs to, where one does.
    std::optional<std::uint64_t> device;

    static Error invalid_index(std::uint64_t n) { return with_number(Kind::InvalidIndex, n); }
    static Error api(ov_sdk_client::Error e) {
        Error error{Kind::ApiError};
        error.client = std::move(e);
        return error;
    }
    static Error device_not_found(std::uint64_t n) { return with_number(Kind::DeviceNotFound, n); }
    static Error invalid_interface(std::uint64_t n) {
        return with_number(Kind::InvalidInterface, n);
    }
    static Error command_parse() { return Error{Kind::CommandParseError}; }
    static Error config_parse(std::string t) {
        return with_text(Kind::ConfigParseError, std::move(t));
    }
    static Error io_stream(std::string t) { return with_text(Kind::IoStreamError, std::move(t)); }
    static Error args_conversion(std::string t) {
        return with_text(Kind::ArgsConversionError, std::move(t));
    }
    static Error unsuccessful_execution() { return Error{Kind::UnsuccessfulExecution}; }
    static Error unhandled() { return Error{Kind::UnhandledError}; }
    static Error some_devices_failed(std::uint64_t n) { return with_number(Kind::SomeDevicesFailed, n); }
    static Error no_device_found() { return Error{Kind::NoDeviceFound}; }
    static Error devices_not_opened(std::uint64_t n) { return with_number(Kind::DevicesNotOpened, n); }
    static Error interrupted(int signal) {
        return with_number(Kind::Interrupted, static_cast<std::uint64_t>(signal));
    }
    static Error not_started() { return Error{Kind::NotStarted}; }
    // The process may not open as many files as the devices need.
    static Error open_file_limit(std::string t) { return with_text(Kind::OpenFileLimit, std::move(t)); }
    // The interactive session could not read its input (not its end, not an
    // interrupt): the session ends and the run fails.
    static Error session_input_failed(std::string details) {
        return with_text(Kind::SessionInputFailed, std::move(details));
    }

    // Variant name, then the payload in parentheses: InvalidIndex(3),
    // ApiError(RemoteOperationFailed), ConfigParseError("..."), UnhandledError.
    std::string debug() const;

    bool operator==(const Error &) const = default;

private:
    static Error with_number(Kind kind, std::uint64_t n) {
        Error error{kind};
        error.number = n;
        return error;
    }
    static Error with_text(Kind kind, std::string t) {
        Error error{kind};
        error.text = std::move(t);
        return error;
    }
};

// Every command procedure returns this.
using Status = std::expected<void, Error>;

// Turns a failed client call into the command's error.
template <class T>
std::expected<T, Error> api_result(std::expected<T, ov_sdk_client::Error> result) {
    if (!result) return std::unexpected(Error::api(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The text printed after "An error occurred: " for a client error.
std::string client_error_message(const ov_sdk_client::Error &error);

// The error's one-line message without its line end, as the interactive
// session prints it ("Unable to find device with serial number 7"), and the
// client error's message for an ApiError.
std::string error_message(const Error &error);

// A stable machine word for the error: the client error kind's name for an
// ApiError ("RemoteOperationFailed"), else the variant name ("DeviceNotFound").
std::string error_kind_word(const Error &error);

}  // namespace ov_client
