// Field encoders and decoders, UTF-8 well-formedness and the text forms of
// the wire enumerations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "frame_support.hpp"
#include "ov_protocol.h"
#include "ov_sdk_protocol/packet.hpp"

using ov_sdk_protocol::Packet;
using ov_test::Bytes;

namespace {

// One row per writer call: the call, its expected status and the payload bytes the record should
// hold afterwards. An empty payload on a failure row asserts that nothing was appended.
struct WriteCase {
    const char *name;
    std::function<ov_protocol_status_t(ov_packet_t *)> write;
    ov_protocol_status_t status;
    Bytes payload;  // what the record holds afterwards
};

// Each writer appends its field in little-endian order, and a refused value appends nothing. For
// example, 0x1234 becomes 0x34 0x12. The u8 writer keeps only the low byte of 0x1FF, giving 0xFF.
// The interface id 0x10001 is written as the two bytes 0x01 0x00. Text and byte arrays begin with
// a 2-byte little-endian byte count, so the 5-byte text starts 0x05 0x00. The link mode accepts up
// to 0xFFFF and the tc10 command up to 255; one more than either is out of bounds.
TEST(FieldWriters, AppendLittleEndianFieldsOrNothing) {
    const WriteCase cases[] = {
        {"u8 low bits",
         [](ov_packet_t *p) { return write_uint8_t(p, 0x1FF); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0xFF}},
        {"u16",
         [](ov_packet_t *p) { return write_uint16_t(p, 0x1234); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x34, 0x12}},
        {"u32",
         [](ov_packet_t *p) { return write_uint32_t(p, 0x00010000); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x00, 0x00, 0x01, 0x00}},
        {"empty text",
         [](ov_packet_t *p) { return write_utf8_string(p, ""); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x00, 0x00}},
        {"text",
         [](ov_packet_t *p) { return write_utf8_string(p, "\xC3\xA9t\xC3\xA9"); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x05, 0x00, 0xC3, 0xA9, 0x74, 0xC3, 0xA9}},
        {"overlong text",
         [](ov_packet_t *p) { return write_utf8_string(p, "\xC0\x80"); },
         OV_PROTOCOL_STATUS_INVALID_UTF8_STRING,
         {}},
        {"cut-off text",
         [](ov_packet_t *p) { return write_utf8_string(p, "ok\xE2\x82"); },
         OV_PROTOCOL_STATUS_INVALID_UTF8_STRING,
         {}},
        {"bytes",
         [](ov_packet_t *p) {
             // The writer copies the bytes after a count, so this array only has to live for the
             // duration of the call.
             const std::uint8_t b[] = {0xAA, 0xBB};
             return write_bytes(p, b, 2);
         },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x02, 0x00, 0xAA, 0xBB}},
        {"interface id truncated",
         [](ov_packet_t *p) { return write_interface_id(p, 0x10001); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0x01, 0x00}},
        {"link mode widest",
         [](ov_packet_t *p) { return write_eth_link_mode(p, 0xFFFF); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0xFF, 0xFF}},
        {"link mode too wide",
         [](ov_packet_t *p) { return write_eth_link_mode(p, 0x10000); },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {}},
        {"tc10 command widest",
         [](ov_packet_t *p) { return write_tc10_command(p, 255); },
         OV_PROTOCOL_STATUS_SUCCESS,
         {0xFF}},
        {"tc10 command too wide",
         [](ov_packet_t *p) { return write_tc10_command(p, 256); },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {}},
    };
    // A fresh packet for each case keeps one case's appended bytes out of the next case's
    // comparison.
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        // The same first argument is passed to ov_test::frame below, so the expected frame's
        // header matches this record's.
        init_packet(packet.get(), 0x0101, 0);
        EXPECT_EQ(c.write(packet.get()), c.status);
        // The whole emitted frame is compared, not just the payload, so the header must agree with
        // the payload as well.
        EXPECT_EQ(ov_test::emitted(packet.get()), ov_test::frame(0x0101, c.payload));
        // Position advances by exactly the bytes written, and stays 0 when the writer refuses.
        EXPECT_EQ(packet.get()->position, c.payload.size());
    }
}

// 65536 bytes cannot be described by the 16-bit count and are refused. The 65533-byte array plus
// its 2-byte count brings the record length to 65535.
TEST(FieldWriters, ByteArrayLimits) {
    Packet packet;
    init_packet(packet.get(), 1, 0);
    const Bytes too_long(65536, 0x11);
    EXPECT_EQ(write_bytes(packet.get(), too_long.data(), too_long.size()),
              OV_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT);
    // The refused call appends not even the count bytes.
    EXPECT_EQ(packet.get()->length, 0u);

    const Bytes longest(65533, 0x22);
    ASSERT_EQ(write_bytes(packet.get(), longest.data(), longest.size()),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->length, 65535u);
    // 0xFD 0xFF is 65533 in little-endian order. The array's last byte then sits at index 2 +
    // 65532 = 65534.
    EXPECT_EQ(packet.get()->data[0], 0xFD);
    EXPECT_EQ(packet.get()->data[1], 0xFF);
    EXPECT_EQ(packet.get()->data[65534], 0x22);
}

// Text whose length exceeds the 16-bit count is refused before anything is appended, leaving the
// record length 0.
TEST(FieldWriters, TextLongerThanAFieldIsRefused) {
    Packet packet;
    init_packet(packet.get(), 1, 0);
    const std::string text(65536, 'x');
    EXPECT_EQ(write_utf8_string(packet.get(), text.c_str()),
              OV_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT);
    EXPECT_EQ(packet.get()->length, 0u);
}

// The 16-byte payload is consumed as follows. Status takes 0x05 0x80, giving 0x8005. Link mode
// takes 0x83 0x06, giving 0x0683. Interface type, link state and tc10 state take one byte each,
// giving 1, 7 and 3. All five are widened into uint32_t. That uses 7 bytes, and the 64-bit read
// takes the next 8, so position reaches 15 with one byte left.
TEST(FieldReaders, WidenAndStoreOnlyWholeFields) {
    Packet packet;
    ASSERT_EQ(
        ov_test::load(packet, ov_test::frame(2, {0x05, 0x80, 0x83, 0x06, 0x01, 0x07, 0x03, 0x01,
                                                 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09})),
        OV_PROTOCOL_STATUS_SUCCESS);
    std::uint32_t status = 0, mode = 0, type = 0, state = 0, tc10 = 0;
    ASSERT_EQ(read_ov_status(packet.get(), &status), OV_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(read_eth_link_mode(packet.get(), &mode), OV_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(read_interface_type(packet.get(), &type), OV_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(read_eth_link_state(packet.get(), &state), OV_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(read_tc10_state(packet.get(), &tc10), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(status, 0x8005u);
    EXPECT_EQ(mode, 0x0683u);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(tc10, 3u);

    // The 64-bit reader fills a byte array in wire order rather than converting to an integer.
    std::uint8_t raw[8];
    ASSERT_EQ(read_uint64_t(packet.get(), raw), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(raw, raw + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // The sentinel shows that a read needing 2 bytes when only 1 remains stores nothing and leaves
    // position at 15.
    std::uint16_t word = 0xCAFE;
    EXPECT_EQ(read_uint16_t(packet.get(), &word),
              OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    EXPECT_EQ(word, 0xCAFE);
    EXPECT_EQ(packet.get()->position, 15u);
}

// The field announces 5 bytes but the destination holds 4, so the reader refuses the copy. It
// still reports the needed count of 5 through the count pointer.
TEST(FieldReaders, ByteArrayTooLongForTheDestinationReportsItsCount) {
    Packet packet;
    ASSERT_EQ(ov_test::load(packet, ov_test::frame(2, {0x05, 0x00, 1, 2, 3, 4, 5})),
              OV_PROTOCOL_STATUS_SUCCESS);
    std::uint8_t destination[4] = {};
    std::size_t count = 0;
    EXPECT_EQ(read_bytes(packet.get(), destination, sizeof destination, &count),
              OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(packet.get()->position, 2u);  // the count stays consumed
}

// A null destination or a null packet is refused with INVALID_POINTER before anything is consumed,
// so position stays 0. A non-null destination and count then succeed on the same record.
TEST(FieldReaders, ByteArrayNeedsDestinationAndRecord) {
    Packet packet;
    ASSERT_EQ(ov_test::load(packet, ov_test::frame(2, {0x01, 0x00, 0x07})),
              OV_PROTOCOL_STATUS_SUCCESS);
    std::uint8_t destination[4];
    EXPECT_EQ(read_bytes(packet.get(), nullptr, 4, nullptr), OV_PROTOCOL_INVALID_POINTER);
    EXPECT_EQ(read_bytes(nullptr, destination, 4, nullptr), OV_PROTOCOL_INVALID_POINTER);
    EXPECT_EQ(packet.get()->position, 0u);
    std::size_t count = 0;
    ASSERT_EQ(read_bytes(packet.get(), destination, 4, &count), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(destination[0], 0x07);
}

struct StringReadCase {
    const char *name;
    Bytes field;
    ov_protocol_status_t status;
    std::string text;  // the destination's bytes up to the NUL written after them
};

// A 128-byte destination holds at most 127 text bytes plus the NUL written after them. So 128
// bytes are refused, and the expected empty text means the first byte is NUL afterwards. An
// embedded NUL is valid UTF-8, but std::string stops at it and sees "ab". Malformed text is still
// copied while the status reports it.
TEST(FieldReaders, Utf8StringIntoA128ByteDestination) {
    const std::string longest(127, 'n');
    const StringReadCase cases[] = {
        {"127 bytes fit", ov_test::text_field(longest), OV_PROTOCOL_STATUS_SUCCESS, longest},
        {"128 bytes do not", ov_test::text_field(std::string(128, 'n')),
         OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL, ""},
        {"NUL inside is well-formed", ov_test::text_field(std::string("ab\0cd", 5)),
         OV_PROTOCOL_STATUS_SUCCESS, "ab"},
        {"malformed keeps its bytes", ov_test::text_field("x\xFFy"),
         OV_PROTOCOL_STATUS_INVALID_UTF8_STRING, "x\xFFy"},
        {"count beyond payload",
         {0x05, 0x00, 'a'},
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         ""},
    };
    for (const StringReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        // Loading must succeed even for the truncated field, so the overrun is detected by the
        // reader, not the loader.
        ASSERT_EQ(ov_test::load(packet, ov_test::frame(4, c.field)), OV_PROTOCOL_STATUS_SUCCESS);
        // Zero-filled so that std::string reads up to a NUL within the buffer in every case.
        char destination[128] = {};
        EXPECT_EQ(read_utf8_string(packet.get(), destination, sizeof destination), c.status);
        EXPECT_EQ(std::string(destination), c.text);
    }
}

// Filling with 'Z' shows that exactly one NUL is written, right after the 3 text bytes, and that
// the next byte is left untouched.
TEST(FieldReaders, Utf8StringIsNulTerminatedAfterItsBytes) {
    Packet packet;
    ASSERT_EQ(ov_test::load(packet, ov_test::frame(4, ov_test::text_field("abc"))),
              OV_PROTOCOL_STATUS_SUCCESS);
    char destination[8];
    std::memset(destination, 'Z', sizeof destination);
    ASSERT_EQ(read_utf8_string(packet.get(), destination, sizeof destination),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(destination[3], '\0');
    EXPECT_EQ(destination[4], 'Z');
}

struct Utf8Case {
    Bytes bytes;
    bool valid;
};

// Accepted inputs are empty, ASCII including NUL, and 2- to 4-byte sequences, up to F4 8F BF BF
// and up to ED 9F BF just below the surrogate range. Rejected inputs include overlong forms (C0,
// C1, E0 9F, F0 8F) and surrogates (ED A0). Also rejected are values above F4 8F BF BF, leads from
// F5 upward, a stray continuation byte, 0xFF, a truncated sequence, a non-continuation byte inside
// a sequence, and a sequence cut off at the end.
TEST(Utf8, WellFormedSequencesOnly) {
    const Utf8Case cases[] = {
        {{}, true},
        {{0x41}, true},
        {{0x00}, true},
        {{0xC3, 0xA9}, true},
        {{0xE2, 0x82, 0xAC}, true},
        {{0xF0, 0x9F, 0x98, 0x80}, true},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xED, 0x9F, 0xBF}, true},
        {{0xEF, 0xBF, 0xBF}, true},
        {{0xC0, 0x80}, false},
        {{0xC1, 0xBF}, false},
        {{0xE0, 0x9F, 0xBF}, false},
        {{0xED, 0xA0, 0x80}, false},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0x80}, false},
        {{0xFF}, false},
        {{0xE2, 0x82}, false},
        {{0xC3, 0x41}, false},
        {{0xE2, 0x41, 0xAC}, false},
        {{0xF0, 0x9F, 0x98, 0x41}, false},
        {{0x41, 0xF0, 0x9F, 0x98}, false},
    };
    for (const Utf8Case &c : cases) {
        // The cases carry no name, so the trace prints the bytes themselves.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes.data(), c.bytes.size()), c.valid);
    }
}

// Each name function maps a numeric value to the text of its constant. Protocol status 0xFFFF has
// a name but 21 does not. Service status 21 names the MAX constant and 22 returns nullptr.
// Interface type 1 returns a reserved name, and 3 returns nullptr.
TEST(StatusNames, ConstantNamesAreTheTextForm) {
    EXPECT_STREQ(ov_protocol_status_name(0), "OV_PROTOCOL_STATUS_SUCCESS");
    EXPECT_STREQ(ov_protocol_status_name(2), "OV_PROTOCOL_INVALID_POINTER");
    EXPECT_STREQ(ov_protocol_status_name(3), "OV_PROTOCOL_UNEXPECTED_COMMAND");
    EXPECT_STREQ(ov_protocol_status_name(13),
                 "OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE");
    EXPECT_STREQ(ov_protocol_status_name(20), "OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION");
    EXPECT_STREQ(ov_protocol_status_name(0xFFFF), "OV_PROTOCOL_STATUS_RESERVED");
    EXPECT_EQ(ov_protocol_status_name(21), nullptr);

    EXPECT_STREQ(ov_service_status_name(1), "OV_SERVICE_STATUS_NOT_IMPLEMENTED");
    EXPECT_STREQ(ov_service_status_name(15), "OV_SERVICE_STATUS_INVALID_UTF8");
    EXPECT_STREQ(ov_service_status_name(21), "OV_SERVICE_STATUS_MAX");
    EXPECT_EQ(ov_service_status_name(22), nullptr);

    EXPECT_STREQ(ov_interface_type_name(0), "OV_INTERFACE_T1");
    EXPECT_STREQ(ov_interface_type_name(1), "_OV_INTERFACE_RESERVED_1");
    EXPECT_STREQ(ov_interface_type_name(2), "OV_INTERFACE_T");
    EXPECT_EQ(ov_interface_type_name(3), nullptr);
}

TEST(StatusNames, EveryEnumeratedValueHasOne) {
    // The bounds 20 and 21 are the last values shown to have names in the previous test, so every
    // value from 0 up to them must have one.
    for (std::uint32_t s = 0; s <= 20; ++s) {
        EXPECT_NE(ov_protocol_status_name(s), nullptr) << s;
    }
    for (std::uint32_t s = 0; s <= 21; ++s) {
        EXPECT_NE(ov_service_status_name(s), nullptr) << s;
    }
}

}  // namespace
