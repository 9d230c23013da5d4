// The client error's debug text, its conversions from protocol errors and
// service statuses, and the EAN and serial-number text forms.
#include <gtest/gtest.h>

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/util.hpp"

namespace {

using ov_sdk_client::Error;
using Kind = Error::Kind;
namespace p = ov_sdk_protocol;
using SKind = p::ServiceStatus::Kind;

TEST(ClientError, DebugText) {
    const struct {
        Error error;
        const char *debug;
    } cases[] = {
        {{Kind::ClientSoftwareTooOldForDevice, {}}, "ClientSoftwareTooOldForDevice"},
        {{Kind::FailedToAquireLock, {}}, "FailedToAquireLock"},
        {{Kind::NetworkError, {}}, "NetworkError"},
        {{Kind::TcpStreamReadError, "Failed to read packet header"},
         R"(TcpStreamReadError("Failed to read packet header"))"},
        {{Kind::TcpStreamWriteError, "say \"hi\""}, R"(TcpStreamWriteError("say \"hi\""))"},
        {{Kind::ApiError, "a\\b\nc\rd\te"}, R"(ApiError("a\\b\nc\rd\te"))"},
        {{Kind::Utf8Error, std::string("nul\0end", 7)}, R"(Utf8Error("nul\0end"))"},
        {{Kind::FileOpenError, "bell\x07 esc\x1b del\x7f"},
         R"(FileOpenError("bell\u{7} esc\u{1b} del\u{7f}"))"},
        // C1 control and a zero-width space are escaped; other non-ASCII stays.
        {{Kind::FileReadError, "\xc2\x85 \xe2\x80\x8b \xc3\xa9 \xe2\x82\xac 'q'"},
         R"(FileReadError("\u{85} \u{200b} é € 'q'"))"},
        {{Kind::DeviceDiscoveryError, ""}, R"(DeviceDiscoveryError(""))"},
        {{Kind::ApiError, "bad \xff byte"}, R"(ApiError("bad \xff byte"))"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

// Conversion errors and rejected chunks become NotImplemented and lose their text. Protocol
// statuses become ApiError naming the status symbol in quotes. Service statuses map as in
// error_from_service_status.
TEST(ClientError, FromProtocolError) {
    const struct {
        p::Error from;
        Error to;
        const char *printed;
    } cases[] = {
        {p::Error::not_in_protocol_version(), {Kind::ApiNotAvailableInProtocolVersion, {}}, ""},
        // The text is the exchange's to report, as an event.
        {p::Error::conversion("Missing \"valid\" speed"), {Kind::NotImplemented, {}}, ""},
        {p::Error{p::Error::Kind::InvalidProtocolVersion, {}, 7}, {Kind::ApiError, "Invalid protocol version 7"}, ""},
        {p::Error::chunk_rejected(), {Kind::NotImplemented, {}}, ""},
        {p::Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL),
         {Kind::ApiError, "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL\""},
         ""},
        {p::Error::protocol_status(OV_PROTOCOL_INVALID_POINTER),
         {Kind::ApiError, "An error ocurred in the protocol \"OV_PROTOCOL_INVALID_POINTER\""}, ""},
        {p::Error::service_status({SKind::OperationNotSupportedByInterface, {}}),
         {Kind::RemoteOperationNotSupportedByInterface, {}}, ""},
        {p::Error::service_status({SKind::Success, {}}),
         {Kind::ApiError, "Trying to convert Success to an error"}, ""},
        {p::Error::unfamiliar_protocol_version(), {Kind::ClientSoftwareTooOldForDevice, {}}, ""},
        {p::Error::text_error("Failed to decode utf-8 from bytes"),
         {Kind::Utf8Error, "Failed to decode utf-8 from bytes"}, ""},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        // Stdout is captured per case, and every expected print is empty, so the conversion itself
        // never prints.
        EXPECT_EQ(ov_sdk_client::protocol_to_client_error(c.from), c.to) << c.to.debug();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

// Success is not an error, so converting it gives an ApiError that says so. The wire value
// NOT_IMPLEMENTED lands on RemoteOperationNotSupportedByDevice.
TEST(ClientError, FromServiceStatus) {
    const struct {
        p::ServiceStatus from;
        Error to;
    } cases[] = {
        {{SKind::Success, {}}, {Kind::ApiError, "Trying to convert Success to an error"}},
        {p::ServiceStatus::from_wire(OV_SERVICE_STATUS_NOT_IMPLEMENTED),
         {Kind::RemoteOperationNotSupportedByDevice, {}}},
        {{SKind::OperationNotPermitted, {}}, {Kind::RemoteOperationNotPermitted, {}}},
        {{SKind::OperationNotSupportedByInterface, {}},
         {Kind::RemoteOperationNotSupportedByInterface, {}}},
        {{SKind::OperationNotSupportedByDevice, {}}, {Kind::RemoteOperationNotSupportedByDevice, {}}},
        {{SKind::OperationFailed, {}}, {Kind::RemoteOperationFailed, {}}},
        {{SKind::UnspecifiedError, {}}, {Kind::ApiError, "Encountered an unspecified error"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ov_sdk_client::error_from_service_status(c.from), c.to) << c.to.debug();
}

// The EAN's hex digits are printed in groups from the low end: the lowest digit alone in decimal,
// then two groups of five hex digits, then whatever remains, at least two digits. 0x4012345678901
// gives 40-12345-67890-1. 0xA0C ends in C, shown as 12, with a0 in the group before. All ones up
// to bit 55 leave three f digits in front.
TEST(IdentityText, FormatEan) {
    const struct {
        std::uint64_t ean;
        const char *text;
    } cases[] = {
        {0, "00-00000-00000-0"},
        {0x4012345678901, "40-12345-67890-1"},
        {0x00FFFFFFFFFFFFFF, "fff-fffff-fffff-15"},
        {0xFF00000000000000, "00-00000-00000-0"},  // bits above the 13 digits are ignored
        {0x0000000000000A0C, "00-00000-000a0-12"},
    };
    for (const auto &c : cases) EXPECT_EQ(ov_sdk_client::format_ean(c.ean), c.text);
}

// Serial numbers are padded with zeros to seven digits. Longer ones print in full, up to the 20
// digits of UINT64_MAX.
TEST(IdentityText, FormatSerialNumber) {
    const struct {
        std::uint64_t serial;
        const char *text;
    } cases[] = {
        {0, "0000000"},
        {42, "0000042"},
        {9999999, "9999999"},
        {12345678, "12345678"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto &c : cases) EXPECT_EQ(ov_sdk_client::format_serial_number(c.serial), c.text);
}

// from_millis splits milliseconds into seconds and nanoseconds, so 1337 gives 1 s and 337,000,000
// ns. to_chrono saturates at nanoseconds::max instead of overflowing.
TEST(Duration, MillisAndSaturation) {
    using ov_sdk_client::Duration;
    EXPECT_EQ(Duration::from_millis(1337), (Duration{1, 337'000'000}));
    EXPECT_EQ(Duration::from_millis(UINT64_MAX).secs, UINT64_MAX / 1000);
    EXPECT_EQ(Duration::from_millis(1500).to_chrono(), std::chrono::milliseconds(1500));
    EXPECT_EQ(Duration::from_millis(UINT64_MAX).to_chrono(), std::chrono::nanoseconds::max());
}

}  // namespace
