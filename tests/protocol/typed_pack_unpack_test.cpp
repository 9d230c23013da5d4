// The typed pack and unpack functions: frames straight into the caller's
// buffer, status and text mapping, and the typed results of each response.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "frame_support.hpp"
#include "ov_sdk_protocol/pack.hpp"
#include "ov_sdk_protocol/unpack.hpp"
#include "typed_printers.hpp"

using namespace ov_sdk_protocol;
using ov_test::Bytes;

namespace {

// Copies a packed frame into an owned byte vector, or yields an empty vector on error, so each
// golden frame is checked in one comparison and a failed pack shows up as a mismatch instead of
// dereferencing an empty result.
Bytes bytes_of(const PackResult &frame) {
    return frame ? Bytes(frame->begin(), frame->end()) : Bytes{};
}

TEST(TypedPack, FrameIsTheLeadingPartOfTheCallersBuffer) {
    std::array<std::uint8_t, 4096> buffer{};
    // The interface number and command follow the four-byte header. Here interface 1 becomes the
    // bytes 01 00 and Wake becomes 01.
    const auto frame = pack_interface_send_tc10_command(2, buffer, 1, Tc10Command::Wake);
    ASSERT_TRUE(frame.has_value());
    // The returned span starts at the caller's buffer, so the frame is written in place and not
    // copied out.
    EXPECT_EQ(frame->data(), buffer.data());
    // The header is the request code 0x004D and then the payload length 3, both little-endian. The
    // length counts only the payload, not the header.
    EXPECT_EQ(bytes_of(frame), (Bytes{0x4D, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(bytes_of(pack_interface_send_tc10_command(2, buffer, 0, Tc10Command::Sleep)),
              (Bytes{0x4D, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}));
}

TEST(TypedPack, GoldenFrames) {
    std::array<std::uint8_t, 64> buffer{};
    // Version requests take no protocol version and have an empty payload, so the length field is
    // zero.
    EXPECT_EQ(bytes_of(pack_get_version(buffer)), (Bytes{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_of(pack_get_device_name(1, buffer)), (Bytes{0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes_of(pack_get_device_nickname(2, buffer)), (Bytes{0x51, 0x00, 0x00, 0x00}));
    // The text goes out as a u16 length (03 00) and then its bytes with no terminating NUL, so the
    // payload length is 2 + 3 = 5.
    EXPECT_EQ(bytes_of(pack_set_device_nickname(2, buffer, "Lab")),
              (Bytes{0x05, 0x00, 0x05, 0x00, 0x03, 0x00, 0x4C, 0x61, 0x62}));
    EXPECT_EQ(bytes_of(pack_set_interface_nickname(1, buffer, 0x20002, "ab")),
              (Bytes{0x11, 0x00, 0x06, 0x00, 0x02, 0x00, 0x02, 0x00, 0x61, 0x62}));
    EXPECT_EQ(bytes_of(pack_identify_interface(1, buffer, 1)),
              (Bytes{0x15, 0x00, 0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(bytes_of(pack_set_eth_config(
                  2, buffer, 0,
                  EthInterfaceConfig{
                      {EthLinkSpeed::Mbit10FullDuplex}, {EthRole::LeaderPreferred}, true})),
              (Bytes{0x19, 0x00, 0x04, 0x00, 0x00, 0x00, 0x81, 0x06}));
    // 70000 is 0x00011170. After a leading 00 it goes out little-endian as 70 11 01 00, which
    // makes a five-byte payload.
    EXPECT_EQ(bytes_of(pack_firmware_update_start(1, buffer, 70000)),
              (Bytes{0x31, 0x00, 0x05, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}));
    const std::uint8_t chunk[] = {0xAA, 0xBB};
    // The chunk index 3 and the chunk length 2 each take two bytes before the data, so the payload
    // length is 2 + 2 + 2 = 6.
    EXPECT_EQ(bytes_of(pack_firmware_update_send_chunk(1, buffer, 3, chunk)),
              (Bytes{0x33, 0x00, 0x06, 0x00, 0x03, 0x00, 0x02, 0x00, 0xAA, 0xBB}));
}

TEST(TypedPack, FullSizeChunkFillsTheConnectionBuffer) {
    std::array<std::uint8_t, 4096> buffer{};
    // A 4088-byte chunk plus 4 header bytes, 2 index bytes and 2 length bytes is exactly 4096, the
    // size of the buffer.
    const Bytes chunk(4088, 0x5C);
    const auto frame = pack_firmware_update_send_chunk(2, buffer, 7, chunk);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 4096u);
    // With one byte less room, the pack fails with BUFFER_TOO_SMALL instead of writing a truncated
    // frame.
    EXPECT_EQ(pack_firmware_update_send_chunk(2, std::span(buffer).first(4095), 7, chunk).error(),
              Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL));
}

TEST(TypedPack, Errors) {
    std::array<std::uint8_t, 64> buffer{};
    // The expected message embeds the NUL itself, so the middle part is built with an explicit
    // length of 3. A plain literal would stop at the NUL.
    const Error encode = Error::text_error(std::string("Failed to encode ") +
                                           std::string("a\0b", 3) + " as utf-8 cstring");
    // Every pack call runs when this array is initialised, before the loop checks any result.
    const struct {
        const char *name;
        PackResult result;
        Error error;
    } cases[] = {
        {"set nickname v1", pack_set_device_nickname(1, buffer, "Lab"),
         Error::not_in_protocol_version()},
        {"set nickname v3", pack_set_device_nickname(3, buffer, "Lab"),
         Error::unfamiliar_protocol_version()},
        {"nickname with NUL v1", pack_set_device_nickname(1, buffer, std::string_view("a\0b", 3)),
         encode},
        {"nickname with NUL v2", pack_set_device_nickname(2, buffer, std::string_view("a\0b", 3)),
         encode},
        {"interface nickname with NUL v9",
         pack_set_interface_nickname(9, buffer, 0, std::string_view("a\0b", 3)), encode},
        {"malformed nickname", pack_set_interface_nickname(2, buffer, 0, "\xFF"),
         Error::protocol_status(OV_PROTOCOL_STATUS_INVALID_UTF8_STRING)},
        {"image size 2^32", pack_firmware_update_start(2, buffer, std::uint64_t{1} << 32),
         Error::protocol_status(OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS)},
        {"version 0", pack_get_ean(0, buffer), Error::not_in_protocol_version()},
        {"tc10 state v1", pack_interface_get_tc10_state(1, buffer, 0),
         Error::not_in_protocol_version()},
        {"buffer of 3", pack_get_serial_number(1, std::span(buffer).first(3)),
         Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL)},
        {"empty buffer", pack_get_version(Buffer{}),
         Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL)},
    };
    // ASSERT_FALSE returns from the whole test on a case that unexpectedly succeeds. This keeps
    // error() from being read on a value, but it also skips the later cases. The cases with a NUL
    // get the encoding error even at versions 1 and 9, so the text is checked before the version.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
    }
}

// Builds a response whose payload is only a little-endian u16 status. For example, status 3
// becomes {0x03, 0x00}.
Bytes status_frame(std::uint16_t code, std::uint16_t status) {
    return ov_test::frame(
        code, {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8)});
}

// The mapped kinds carry empty text, and only the unmapped kind carries a message.
ServiceStatus service(ServiceStatus::Kind kind) { return {kind, ""}; }

// In these tests each response code is one above its request code: 5 to 6, 3 to 4, 77 to 78 and 51
// to 52. These unpackers hand the status back as a value, even when it is a failure.
TEST(TypedUnpack, ServiceStatusReturnedForTheCallerToJudge) {
    EXPECT_EQ(unpack_identify_device(1, status_frame(8, 0)), service(ServiceStatus::Kind::Success));
    EXPECT_EQ(unpack_identify_interface(2, status_frame(22, 3)),
              service(ServiceStatus::Kind::OperationFailed));
    EXPECT_EQ(unpack_set_interface_nickname(1, status_frame(18, 4)),
              service(ServiceStatus::Kind::OperationNotPermitted));
    EXPECT_EQ(unpack_set_eth_config(1, status_frame(26, 6)),
              service(ServiceStatus::Kind::OperationNotSupportedByInterface));
    EXPECT_EQ(unpack_interface_send_tc10_command(2, status_frame(78, 2)),
              service(ServiceStatus::Kind::UnspecifiedError));
    // Status 1 has no mapping, so it comes back as the Unmapped kind with a text naming the
    // constant, not as an error.
    EXPECT_EQ(unpack_firmware_update_finalize(1, status_frame(54, 1)),
              (ServiceStatus{ServiceStatus::Kind::Unmapped,
                             "ServiceStatus mapping for OV_SERVICE_STATUS_NOT_IMPLEMENTED not yet "
                             "implemented"}));
}

TEST(TypedUnpack, ServiceStatusAsFailure) {
    // For these unpackers, any status other than 0 becomes Error::service_status wrapping the
    // mapped kind.
    EXPECT_TRUE(unpack_set_device_nickname(2, status_frame(6, 0)).has_value());
    EXPECT_EQ(unpack_set_device_nickname(2, status_frame(6, 5)).error(),
              Error::service_status(service(ServiceStatus::Kind::OperationNotSupportedByDevice)));
    // The bytes after the status would decode as a valid configuration, yet the failing status 4
    // is what is reported.
    EXPECT_EQ(unpack_get_eth_config(1, ov_test::frame(28, {0x04, 0x00, 0x83, 0x06})).error(),
              Error::service_status(service(ServiceStatus::Kind::OperationNotPermitted)));
    EXPECT_EQ(
        unpack_get_supported_eth_configs(1, ov_test::frame(24, {0x03, 0x00, 0x83, 0x06})).error(),
        Error::service_status(service(ServiceStatus::Kind::OperationFailed)));
    EXPECT_EQ(
        unpack_interface_get_tc10_state(2, ov_test::frame(80, {0x06, 0x00, 0x00})).error(),
        Error::service_status(service(ServiceStatus::Kind::OperationNotSupportedByInterface)));
}

TEST(TypedUnpack, Texts) {
    const std::string longest(127, 'q');
    EXPECT_EQ(unpack_get_device_name(1, ov_test::frame(4, ov_test::text_field(longest))), longest);
    // The text ends at the first NUL, so "Hello\0World" unpacks as "Hello".
    EXPECT_EQ(unpack_get_device_name(
                  1, ov_test::frame(4, ov_test::text_field(std::string("Hello\0World", 11)))),
              "Hello");
    EXPECT_EQ(unpack_get_device_nickname(2, ov_test::frame(82, ov_test::text_field(""))), "");
    EXPECT_EQ(unpack_get_firmware_version(1, ov_test::frame(34, ov_test::text_field("1.4.2"))),
              "1.4.2");
    EXPECT_EQ(unpack_get_bootloader_version(1, ov_test::frame(38, ov_test::text_field("b7"))),
              "b7");
    EXPECT_EQ(unpack_get_pcb_revision(1, ov_test::frame(42, ov_test::text_field("C"))), "C");
    EXPECT_EQ(unpack_get_interface_nickname(1, ov_test::frame(16, ov_test::text_field("eth0"))),
              "eth0");
    EXPECT_EQ(
        unpack_get_device_name(1, ov_test::frame(4, ov_test::text_field(longest + "q"))).error(),
        Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL));
    // 0xC3 is a UTF-8 lead byte with no continuation byte, so the text is rejected as invalid
    // UTF-8.
    EXPECT_EQ(unpack_get_device_name(1, ov_test::frame(4, ov_test::text_field("\xC3"))).error(),
              Error::protocol_status(OV_PROTOCOL_STATUS_INVALID_UTF8_STRING));
    // Nicknames are not in protocol version 1, so even a well-formed response is refused.
    EXPECT_EQ(unpack_get_device_nickname(1, ov_test::frame(82, ov_test::text_field("x"))).error(),
              Error::not_in_protocol_version());
}

TEST(TypedUnpack, NumbersAreLittleEndian) {
    const Bytes le{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(unpack_get_ean(1, ov_test::frame(40, le)), 0x1122334455667788u);
    EXPECT_EQ(unpack_get_firmware_ean(1, ov_test::frame(10, le)), 0x1122334455667788u);
    EXPECT_EQ(unpack_get_feature_ean(1, ov_test::frame(12, le)), 0x1122334455667788u);
    EXPECT_EQ(unpack_get_serial_number(2, ov_test::frame(30, le)), 0x1122334455667788u);
    EXPECT_EQ(unpack_get_num_interfaces(2, ov_test::frame(14, {0x02, 0x00})), 2);
    EXPECT_EQ(unpack_get_version(ov_test::frame(2, {0x02, 0x00})), 2);
    EXPECT_EQ(unpack_firmware_update_start(1, ov_test::frame(50, {0xF8, 0x0F})), 4088u);
}

TEST(TypedUnpack, ManufacturingDate) {
    using namespace std::chrono;
    // 0x015180 is 86400 seconds, one day after the epoch, so the result is 1970-01-02.
    EXPECT_EQ(
        unpack_get_manufacturing_date(1, ov_test::frame(70, {0x80, 0x51, 0x01, 0, 0, 0, 0, 0})),
        sys_days{year{1970} / 1 / 2});
    // The largest signed 64-bit second count still converts.
    EXPECT_EQ(unpack_get_manufacturing_date(
                  1, ov_test::frame(70, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})),
              ManufacturingDate(seconds(std::numeric_limits<std::int64_t>::max())));
    // With the top byte 0x80, the value read as unsigned is 2^63. That is one past the signed
    // maximum, so it is a ConversionError whose text contains the number.
    const auto too_late = unpack_get_manufacturing_date(
        1, ov_test::frame(70, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}));
    ASSERT_FALSE(too_late.has_value());
    EXPECT_EQ(too_late.error().kind, Error::Kind::ConversionError);
    EXPECT_NE(too_late.error().text.find("9223372036854775808"), std::string::npos);
}

TEST(TypedUnpack, EthernetConfigAndInterfaceStatus) {
    EXPECT_EQ(unpack_get_supported_eth_configs(1, ov_test::frame(24, {0x00, 0x00, 0x83, 0x06})),
              (EthInterfaceConfig{{EthLinkSpeed::Mbit10FullDuplex, EthLinkSpeed::Mbit100FullDuplex},
                                  {EthRole::Leader},
                                  true}));
    EXPECT_EQ(unpack_get_eth_config(2, ov_test::frame(28, {0x00, 0x00, 0xC1, 0x00})).error(),
              Error::conversion("Unable to convert both full and half duplex at the same time"));
    EXPECT_EQ(unpack_get_interface_status(1, ov_test::frame(20, {0x00, 0x00, 0x82, 0x02, 0x01})),
              (InterfaceStatus{InterfaceType::T1, EthLinkState::Up, EthRole::Leader,
                               EthLinkSpeed::Mbit100FullDuplex}));
    // Changing only the first byte to 1 selects a reserved interface type, which is a conversion
    // error and not a status.
    EXPECT_EQ(
        unpack_get_interface_status(1, ov_test::frame(20, {0x01, 0x00, 0x82, 0x02, 0x01})).error(),
        Error::conversion("Encountered unknown interface type _OV_INTERFACE_RESERVED_1"));
    // Without its fifth byte, the payload is too short for an interface status and the read runs
    // past the payload.
    EXPECT_EQ(unpack_get_interface_status(1, ov_test::frame(20, {0x00, 0x00, 0x82, 0x02})).error(),
              Error::protocol_status(OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE));
}

TEST(TypedUnpack, Tc10StatePassesThrough) {
    EXPECT_EQ(unpack_interface_get_tc10_state(2, ov_test::frame(80, {0x00, 0x00, 0x02})),
              Tc10State{Tc10State::SleepFailed});
    // Unknown state numbers such as 200 pass through unchanged and are not rejected.
    EXPECT_EQ(unpack_interface_get_tc10_state(2, ov_test::frame(80, {0x00, 0x00, 0xC8})),
              Tc10State{200});
    EXPECT_EQ(unpack_interface_get_tc10_state(2, ov_test::frame(80, {0x00, 0x00})).error(),
              Error::protocol_status(OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE));
}

TEST(TypedUnpack, FirmwareChunkResult) {
    EXPECT_TRUE(unpack_firmware_update_send_chunk(1, status_frame(52, 0)).has_value());
    EXPECT_EQ(unpack_firmware_update_send_chunk(1, status_frame(52, 1)).error(),
              Error::chunk_rejected());
}

TEST(TypedUnpack, FrameAndCodeErrors) {
    const struct {
        const char *name;
        Result<std::string> result;
        Error error;
    } cases[] = {
        {"error response", unpack_get_device_name(1, ov_test::frame(0xBAAD, {0x00, 0x00})),
         Error::protocol_status(OV_PROTOCOL_STATUS_SERVICE_API_ERROR)},
        {"wrong response", unpack_get_device_name(1, ov_test::frame(6, {0x00, 0x00})),
         Error::protocol_status(OV_PROTOCOL_STATUS_PROTOCOL_ERROR)},
        {"short header", unpack_get_device_name(1, Bytes{0x04, 0x00, 0x02}),
         Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL)},
        {"cut-off payload", unpack_get_device_name(1, Bytes{0x04, 0x00, 0x03, 0x00, 0x01, 0x00}),
         Error::protocol_status(OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL)},
        {"version 3", unpack_get_device_name(3, ov_test::frame(4, ov_test::text_field("n"))),
         Error::unfamiliar_protocol_version()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
    }
    // For version requests, the same 0xBAAD code is reported as PROTOCOL_ERROR instead of
    // SERVICE_API_ERROR.
    EXPECT_EQ(unpack_get_version(ov_test::frame(0xBAAD, {0x02, 0x00})).error(),
              Error::protocol_status(OV_PROTOCOL_STATUS_PROTOCOL_ERROR));
}

}  // namespace
