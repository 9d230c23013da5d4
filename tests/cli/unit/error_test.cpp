// The program error's debug forms and the message shown for each client
// error kind: both appear verbatim in what users see.
#include <gtest/gtest.h>

#include "error.hpp"

namespace ov_client {
namespace {

using ClientError = ov_sdk_client::Error;
using ClientKind = ov_sdk_client::Error::Kind;

// Each case pairs a built program error with its debug text. Kinds without a payload print their
// bare name, and numbers print in full decimal: the 64-bit maximum keeps all twenty digits. Text
// payloads print quoted with each quote and backslash escaped, so the config_parse text gains a
// backslash before each of its quotes, and the single backslash in "back\\slash" prints as two. A
// client error prints as ApiError around its client kind, with that kind's own text added in an
// inner pair only when the text is present.
TEST(ProgramError, DebugForms) {
    const std::pair<Error, std::string> cases[] = {
        {Error::invalid_index(3), "InvalidIndex(3)"},
        {Error::device_not_found(1234567), "DeviceNotFound(1234567)"},
        {Error::invalid_interface(18446744073709551615u), "InvalidInterface(18446744073709551615)"},
        {Error::api(ClientError{ClientKind::RemoteOperationFailed, {}}),
         "ApiError(RemoteOperationFailed)"},
        {Error::api(ClientError{ClientKind::TcpStreamReadError, "Failed to read packet header"}),
         R"(ApiError(TcpStreamReadError("Failed to read packet header")))"},
        {Error::command_parse(), "CommandParseError"},
        {Error::config_parse(R"(Failed to parse ethernet config "["100", "foo"]")"),
         R"(ConfigParseError("Failed to parse ethernet config \"[\"100\", \"foo\"]\""))"},
        {Error::io_stream("Failed to add line to command history"),
         R"(IoStreamError("Failed to add line to command history"))"},
        {Error::args_conversion("Failed to parse input"),
         R"(ArgsConversionError("Failed to parse input"))"},
        {Error::args_conversion("back\\slash"), R"(ArgsConversionError("back\\slash"))"},
        {Error::unsuccessful_execution(), "UnsuccessfulExecution"},
        {Error::unhandled(), "UnhandledError"},
    };
    // EXPECT rather than ASSERT, so one wrong debug form still lets the later cases report.
    for (const auto &[error, debug] : cases) EXPECT_EQ(error.debug(), debug);
}

// Each client error kind maps to a fixed sentence. For the kinds built with text here, that text
// follows a fixed prefix; the kinds built with {} show the sentence alone.
TEST(ProgramError, ClientErrorMessages) {
    // ApiError puts its text directly after "Internal error ". FailedToAquireLock expects an empty
    // message. The Utf8Error text contains "{}" and must come back unchanged, so the text a client
    // error carries is never used as a format pattern.
    const std::pair<ClientError, std::string> cases[] = {
        {{ClientKind::ApiError, "boom"}, "Internal error boom"},
        {{ClientKind::ApiNotAvailableInProtocolVersion, {}},
         "Encountered API not implemented on device"},
        {{ClientKind::ClientSoftwareTooOldForDevice, {}},
         "Encountered a device with incompatible firmware (device firmware is newer than this "
         "tool)"},
        {{ClientKind::ConnectionError, {}}, "Failed to connect to devices"},
        {{ClientKind::DeviceDiscoveryError, "Failed to browse for service"},
         "Failed mDNS service discovery with error: Failed to browse for service"},
        {{ClientKind::FailedToAquireLock, {}}, ""},
        {{ClientKind::FileOpenError, "Failed to open file /x"},
         "Failed to open file with error message: Failed to open file /x"},
        {{ClientKind::FileReadError, "Failed to read file /x"},
         "Failed to read file with error message: Failed to read file /x"},
        {{ClientKind::NetworkError, {}}, "A network error occurred"},
        {{ClientKind::NotImplemented, {}}, "Function not implemented fully yet"},
        {{ClientKind::RemoteOperationFailed, {}}, "Failed operation on device"},
        {{ClientKind::RemoteOperationNotPermitted, {}},
         "Failed operation on device, not permitted"},
        {{ClientKind::RemoteOperationNotSupportedByDevice, {}},
         "Failed operation, not supported by this device"},
        {{ClientKind::RemoteOperationNotSupportedByInterface, {}},
         "Failed operation on device, not supported by this interface"},
        {{ClientKind::TcpStreamWriteError, "Failed to send \"x\" request"},
         "Failed to write to a TCP stream with error: Failed to send \"x\" request"},
        {{ClientKind::TcpStreamReadError, "Failed to read packet header"},
         "Failed to read from a TCP stream with error: Failed to read packet header"},
        {{ClientKind::Utf8Error, "bad {} text"}, "A text encoding occerred: bad {} text"},
    };
    // Every kind listed is compared, and the message must match exactly, because these sentences
    // reach users as they are.
    for (const auto &[error, message] : cases) EXPECT_EQ(client_error_message(error), message);
}

}  // namespace
}  // namespace ov_client
