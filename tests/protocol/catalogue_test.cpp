// The message catalogue of protocol versions 1 and 2: request frames, builder
// refusals, version dispatch, the response kind check and the parsers.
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
using ov_test::RecordSnapshot;

namespace {

// Response code that every versioned parser here must turn into
// OV_PROTOCOL_STATUS_SERVICE_API_ERROR before reading any field. The get-version parser instead
// rejects it as a protocol error.
constexpr std::uint16_t error_code = 0xBAAD;

using Build = std::function<ov_protocol_status_t(std::uint32_t version, ov_packet_t *)>;

// One request message with its expected wire bytes. `introduced` is the first protocol version
// carrying the message. `frame` is the whole emitted frame: a 4-byte header, then the payload. The
// allocation test takes the payload size as frame.size() - 4. In every frame here, bytes 0-1 give
// the command and bytes 2-3 the payload length, both little-endian; {0x0F, 0x00, 0x02, 0x00, 0x01,
// 0x00} is command 0x000F with a 2-byte payload holding id 1.
struct RequestCase {
    const char *name;
    std::uint32_t introduced;
    Build build;
    Bytes frame;
    // Checked only by FixedSizeRequestsTakeOneAllocationOfTheirHint; the nickname requests set it
    // false because their capacity depends on growth, not on one hint.
    bool fixed_size = true;  // all fields known up front: one allocation of the hint
};

// Builders taking only (version, packet) are stored directly as Build. Those with arguments are
// wrapped in lambdas. The get-version builder takes no version, so its lambda ignores the one
// passed in and its frame is the same in every version.
const RequestCase request_cases[] = {
    {"get version",
     0,
     [](auto, ov_packet_t *p) { return pack_get_version_request(p); },
     {0x01, 0x00, 0x00, 0x00}},
    {"device get name", 1, pack_device_get_name_request, {0x03, 0x00, 0x00, 0x00}},
    {"device identify", 1, pack_device_identify_request, {0x07, 0x00, 0x00, 0x00}},
    {"get firmware ean", 1, pack_get_firmware_ean_request, {0x09, 0x00, 0x00, 0x00}},
    {"get feature ean", 1, pack_get_feature_ean_request, {0x0B, 0x00, 0x00, 0x00}},
    {"get num interfaces", 1, pack_get_num_interfaces_request, {0x0D, 0x00, 0x00, 0x00}},
    {"get serial number", 1, pack_get_serial_number_request, {0x1D, 0x00, 0x00, 0x00}},
    {"get firmware version", 1, pack_get_firmware_version_request, {0x21, 0x00, 0x00, 0x00}},
    {"get bootloader version", 1, pack_get_bootloader_version_request, {0x25, 0x00, 0x00, 0x00}},
    {"get ean", 1, pack_get_ean_request, {0x27, 0x00, 0x00, 0x00}},
    {"get pcb revision", 1, pack_get_pcb_revision_request, {0x29, 0x00, 0x00, 0x00}},
    {"firmware update finalize",
     1,
     pack_firmware_update_finalize_request,
     {0x35, 0x00, 0x00, 0x00}},
    {"get manufacturing date", 1, pack_get_manufacturing_date_request, {0x45, 0x00, 0x00, 0x00}},
    {"interface get nickname 1",
     1,
     [](std::uint32_t v, ov_packet_t *p) { return pack_interface_get_nickname_request(v, p, 1); },
     {0x0F, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {"interface set nickname 2 ab",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         // Payload is the 2-byte id 2, the 2-byte text length 2, then the text bytes 0x61 0x62,
         // six bytes in all, as the header's length field says.
         return pack_interface_set_nickname_request(v, p, 2, "ab");
     },
     {0x11, 0x00, 0x06, 0x00, 0x02, 0x00, 0x02, 0x00, 0x61, 0x62},
     false},
    {"get interface status 1",
     1,
     [](std::uint32_t v, ov_packet_t *p) { return pack_get_interface_status_request(v, p, 1); },
     {0x13, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {"interface identify 1",
     1,
     [](std::uint32_t v, ov_packet_t *p) { return pack_interface_identify_request(v, p, 1); },
     {0x15, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {"get supported eth configs 3",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         // Interface id 3 written as 03 00, the only payload field.
         return pack_interface_get_supported_eth_configs_request(v, p, 3);
     },
     {0x17, 0x00, 0x02, 0x00, 0x03, 0x00}},
    {"set eth config 0 0x0681",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         // Id 0 as 00 00, then link mode 0x0681 little-endian as 81 06: a 4-byte payload.
         return pack_interface_set_eth_config_request(v, p, 0, 0x0681);
     },
     {0x19, 0x00, 0x04, 0x00, 0x00, 0x00, 0x81, 0x06}},
    {"get eth config, id truncated",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         // An id of 0x10001 does not fit the 2-byte field and is written as its low 16 bits,
         // 0x0001, without any refusal.
         return pack_interface_get_eth_config_request(v, p, 0x10001);
     },
     {0x1B, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {"firmware update start 70000",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         // A one-byte 0, then the image size 70000 = 0x00011170 as four little-endian bytes 70 11
         // 01 00: a 5-byte payload.
         return pack_firmware_update_start_request(v, p, 0, 70000);
     },
     {0x31, 0x00, 0x05, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}},
    {"firmware update send chunk 3",
     1,
     [](std::uint32_t v, ov_packet_t *p) {
         const std::uint8_t chunk[] = {0xAA, 0xBB};
         // Chunk index 3 and length 2 as two 2-byte fields, then the two chunk bytes: 2 + 2 + 2 =
         // 6 payload bytes.
         return pack_firmware_update_send_chunk_request(v, p, 3, chunk, 2);
     },
     {0x33, 0x00, 0x06, 0x00, 0x03, 0x00, 0x02, 0x00, 0xAA, 0xBB}},
    {"device get nickname", 2, pack_device_get_nickname_request, {0x51, 0x00, 0x00, 0x00}},
    {"device set nickname Lab",
     2,
     [](std::uint32_t v, ov_packet_t *p) { return pack_device_set_nickname_request(v, p, "Lab"); },
     {0x05, 0x00, 0x05, 0x00, 0x03, 0x00, 0x4C, 0x61, 0x62},
     false},
    {"device set nickname empty",
     2,
     [](std::uint32_t v, ov_packet_t *p) { return pack_device_set_nickname_request(v, p, ""); },
     {0x05, 0x00, 0x02, 0x00, 0x00, 0x00},
     false},
    {"tc10 wake 1",
     2,
     [](std::uint32_t v, ov_packet_t *p) {
         // The tc10 command takes one byte after the 2-byte id, so the payload is 3 bytes.
         return pack_interface_send_tc10_command_request(v, p, 1, 1);
     },
     {0x4D, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01}},
    {"tc10 sleep 0",
     2,
     [](std::uint32_t v, ov_packet_t *p) {
         // Zero for both id and command still yields the full 3-byte payload.
         return pack_interface_send_tc10_command_request(v, p, 0, 0);
     },
     {0x4D, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}},
    {"get tc10 state 2",
     2,
     [](std::uint32_t v, ov_packet_t *p) { return pack_interface_get_tc10_state_request(v, p, 2); },
     {0x4F, 0x00, 0x02, 0x00, 0x02, 0x00}},
};

// Runs each message in every version from its introduction through 2. Version 0 is skipped even
// for get version, whose builder ignores the version anyway. emitted() must reproduce the golden
// frame byte for byte.
TEST(Requests, GoldenFramesInEveryVersionThatHasTheMessage) {
    for (const RequestCase &c : request_cases) {
        for (std::uint32_t version = std::max(c.introduced, 1u); version <= 2; ++version) {
            SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
            Packet packet;
            ASSERT_EQ(c.build(version, packet.get()), OV_PROTOCOL_STATUS_SUCCESS);
            EXPECT_EQ(ov_test::emitted(packet.get()), c.frame);
        }
    }
}

// Builds each message in version 2, where every case exists. An empty payload must leave no
// storage at all. A fixed-size payload must get capacity equal to its size, so the builder
// reserved exactly the payload once and never grew. Variable-size messages are exempt.
TEST(Requests, FixedSizeRequestsTakeOneAllocationOfTheirHint) {
    for (const RequestCase &c : request_cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        ASSERT_EQ(c.build(2, packet.get()), OV_PROTOCOL_STATUS_SUCCESS);
        const std::size_t payload = c.frame.size() - 4;
        if (payload == 0) {
            EXPECT_EQ(packet.get()->data, nullptr);
        } else if (c.fixed_size) {
            EXPECT_EQ(packet.get()->capacity, payload);
        }
    }
}

// Command 25 (0x19) with a hint of 4 bytes. The 2-byte id plus the 2-byte link mode fill it
// exactly, so the data pointer and the capacity must both be unchanged afterwards.
TEST(Requests, FixedFieldsAreWrittenWithoutMovingTheStorage) {
    Packet packet;
    ASSERT_EQ(init_packet(packet.get(), 25, 4), OV_PROTOCOL_STATUS_SUCCESS);
    const std::uint8_t *storage = packet.get()->data;
    ASSERT_EQ(write_interface_id(packet.get(), 0), OV_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(write_eth_link_mode(packet.get(), 0x0681), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->data, storage);
    EXPECT_EQ(packet.get()->capacity, 4u);
}

TEST(Requests, VariablePartsGrowByDoubling) {
    Packet packet;
    // Hint 2 for the id, then the count (2) and ten text bytes.
    ASSERT_EQ(pack_interface_set_nickname_request(1, packet.get(), 0, "0123456789"),
              OV_PROTOCOL_STATUS_SUCCESS);
    // 2 id + 2 count + 10 text = 14. Capacity must equal that length, with nothing reserved past
    // the last byte.
    EXPECT_EQ(packet.get()->capacity, 14u);
    EXPECT_EQ(packet.get()->length, 14u);
}

// A call that must fail with `status`. `frame` is what the record holds after the failure: fields
// written before the refused one stay. An empty frame means nothing was touched, so data stays
// null and command stays 0.
struct RefusalCase {
    const char *name;
    std::function<ov_protocol_status_t(ov_packet_t *)> build;
    ov_protocol_status_t status;
    Bytes frame;  // what the record holds afterwards; empty: untouched
};

// The shared chunk of 65535 bytes is captured by reference by the chunk cases.
TEST(Requests, RefusedValues) {
    const Bytes chunk(65535, 0xC5);
    const RefusalCase cases[] = {
        {"link mode above 16 bits",
         [](ov_packet_t *p) { return pack_interface_set_eth_config_request(1, p, 0, 0x10000); },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {0x19, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {"image size 2^32",
         [](ov_packet_t *p) {
             // 2^32 does not fit the 4-byte size field; the case expects the record untouched, so
             // the check comes before anything is written.
             return pack_firmware_update_start_request(1, p, 0, std::size_t{1} << 32);
         },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {}},
        {"chunk index 0x10000",
         [&](ov_packet_t *p) {
             // Index 0x10000 overflows its 2-byte field and is refused with the record untouched.
             return pack_firmware_update_send_chunk_request(1, p, 0x10000, chunk.data(), 1);
         },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {}},
        {"chunk length 0x10000",
         [&](ov_packet_t *p) {
             // A length of 0x10000 cannot be written in the 2-byte length field and is refused
             // before anything is written.
             const Bytes longer(0x10000, 0);
             return pack_firmware_update_send_chunk_request(1, p, 0, longer.data(), longer.size());
         },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {}},
        {"chunk whose field overflows the payload",
         [&](ov_packet_t *p) {
             // 2 index + 2 length + 65532 data = 65536 bytes, one more than the 2-byte payload
             // length can state. The index is already written when the refusal comes, hence the
             // 2-byte frame left behind.
             return pack_firmware_update_send_chunk_request(1, p, 9, chunk.data(), 65532);
         },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {0x33, 0x00, 0x02, 0x00, 0x09, 0x00}},
        {"tc10 command 256 after the id",
         [](ov_packet_t *p) { return pack_interface_send_tc10_command_request(2, p, 1, 256); },
         OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS,
         {0x4D, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"malformed nickname",
         [](ov_packet_t *p) { return pack_device_set_nickname_request(2, p, "\xED\xA0\x80"); },
         OV_PROTOCOL_STATUS_INVALID_UTF8_STRING,
         {0x05, 0x00, 0x00, 0x00}},
        {"interface nickname above the string limit",
         [](ov_packet_t *p) {
             // 65536 characters are over the string limit. The id written before it stays in the
             // record.
             const std::string text(65536, 'n');
             return pack_interface_set_nickname_request(1, p, 0, text.c_str());
         },
         OV_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT,
         {0x11, 0x00, 0x02, 0x00, 0x00, 0x00}},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        // For each case, the status comes first, then either the untouched record or the partial
        // frame.
        EXPECT_EQ(c.build(packet.get()), c.status);
        if (c.frame.empty()) {
            EXPECT_EQ(packet.get()->data, nullptr);
            EXPECT_EQ(packet.get()->command, 0u);
        } else {
            EXPECT_EQ(ov_test::emitted(packet.get()), c.frame);
        }
    }
}

// 2 index + 2 length + 65531 data = 65535 = 0xFFFF, the largest payload the length field holds.
// Capacity must also be exactly 0xFFFF, with no reserve beyond it.
TEST(Requests, LargestChunkFillsThePayload) {
    const Bytes chunk(65531, 0x3C);
    Packet packet;
    ASSERT_EQ(pack_firmware_update_send_chunk_request(1, packet.get(), 0xFFFF, chunk.data(),
                                                      chunk.size()),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->length, 0xFFFFu);
    EXPECT_EQ(packet.get()->capacity, 0xFFFFu);
}

// Out-arguments of every parser, filled with a sentinel before each call.
struct Outs {
    // Text out-argument; its 128 bytes are also what the name parsers are told as buffer size.
    char text[128];
    // Eight-byte out-argument of the EAN, serial-number and date parsers.
    std::uint8_t u64[8];
    std::uint16_t u16;
    std::uint32_t status;
    std::uint32_t second;
    std::uint64_t wide;
    // Filled by the interface-status parser.
    ov_eth_interface_status_t iface;

    // Every byte, padding included, gets 0xA5. A default-constructed Outs is thus the "untouched"
    // reference, and operator== compares whole byte images with memcmp, so any stray write shows.
    Outs() { std::memset(static_cast<void *>(this), 0xA5, sizeof *this); }
    bool operator==(const Outs &other) const {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};

using Call = std::function<ov_protocol_status_t(std::uint32_t, ov_packet_t *, Outs &)>;

// One public entry point under the version checks. Builders have an empty `response`; parsers get
// their frame loaded into the record before the call.
struct EntryPoint {
    const char *name;
    std::uint32_t introduced;
    Bytes response;  // loaded into the record first; empty for builders
    Call call;
};

// A 2-byte status field of zero, the whole payload of the status-only responses.
const Bytes status_ok{0x00, 0x00};

// clang-format off
const EntryPoint entry_points[] = {
    {"pack device get name", 1, {},
     [](auto v, auto p, Outs &) { return pack_device_get_name_request(v, p); }},
    {"pack device identify", 1, {},
     [](auto v, auto p, Outs &) { return pack_device_identify_request(v, p); }},
    {"pack get firmware ean", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_firmware_ean_request(v, p); }},
    {"pack get feature ean", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_feature_ean_request(v, p); }},
    {"pack get ean", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_ean_request(v, p); }},
    {"pack get serial number", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_serial_number_request(v, p); }},
    {"pack get firmware version", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_firmware_version_request(v, p); }},
    {"pack get manufacturing date", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_manufacturing_date_request(v, p); }},
    {"pack get bootloader version", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_bootloader_version_request(v, p); }},
    {"pack get pcb revision", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_pcb_revision_request(v, p); }},
    {"pack get num interfaces", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_num_interfaces_request(v, p); }},
    {"pack interface get nickname", 1, {},
     [](auto v, auto p, Outs &) { return pack_interface_get_nickname_request(v, p, 1); }},
    {"pack interface set nickname", 1, {},
     [](auto v, auto p, Outs &) { return pack_interface_set_nickname_request(v, p, 1, "n"); }},
    {"pack get interface status", 1, {},
     [](auto v, auto p, Outs &) { return pack_get_interface_status_request(v, p, 1); }},
    {"pack interface identify", 1, {},
     [](auto v, auto p, Outs &) { return pack_interface_identify_request(v, p, 1); }},
    {"pack get supported eth configs", 1, {},
     [](auto v, auto p, Outs &) {
         return pack_interface_get_supported_eth_configs_request(v, p, 1);
     }},
    {"pack set eth config", 1, {},
     [](auto v, auto p, Outs &) { return pack_interface_set_eth_config_request(v, p, 1, 0x82); }},
    {"pack get eth config", 1, {},
     [](auto v, auto p, Outs &) { return pack_interface_get_eth_config_request(v, p, 1); }},
    {"pack firmware update start", 1, {},
     [](auto v, auto p, Outs &) { return pack_firmware_update_start_request(v, p, 0, 9); }},
    {"pack firmware update send chunk", 1, {},
     [](auto v, auto p, Outs &) {
         // A one-byte chunk, enough for a valid request in either version.
         const std::uint8_t b[] = {1};
         // clang-format on
         return pack_firmware_update_send_chunk_request(v, p, 1, b, 1);
     }},
    {"pack firmware update finalize",
     1,
     {},
     [](auto v, auto p, Outs &) { return pack_firmware_update_finalize_request(v, p); }},
    {"pack device get nickname",
     2,
     {},
     [](auto v, auto p, Outs &) { return pack_device_get_nickname_request(v, p); }},
    {"pack device set nickname",
     2,
     {},
     [](auto v, auto p, Outs &) { return pack_device_set_nickname_request(v, p, "n"); }},
    {"pack send tc10 command",
     2,
     {},
     [](auto v, auto p, Outs &) { return pack_interface_send_tc10_command_request(v, p, 1, 1); }},
    {"pack get tc10 state",
     2,
     {},
     [](auto v, auto p, Outs &) { return pack_interface_get_tc10_state_request(v, p, 1); }},

    {"unpack device get name", 1, ov_test::frame(4, ov_test::text_field("name")),
     [](auto v, auto p, Outs &o) {
         // Each text parser is passed the buffer size, so it can refuse text that would not fit.
         return unpack_device_get_name_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack device identify", 1, ov_test::frame(8, status_ok),
     [](auto v, auto p, Outs &o) { return unpack_device_identify_response(v, p, &o.status); }},
    {"unpack get firmware ean", 1, ov_test::frame(10, Bytes(8, 1)),
     [](auto v, auto p, Outs &o) { return unpack_get_firmware_ean_response(v, p, o.u64); }},
    {"unpack get feature ean", 1, ov_test::frame(12, Bytes(8, 2)),
     [](auto v, auto p, Outs &o) { return unpack_get_feature_ean_response(v, p, o.u64); }},
    {"unpack get ean", 1, ov_test::frame(40, Bytes(8, 3)),
     [](auto v, auto p, Outs &o) { return unpack_get_ean_response(v, p, o.u64); }},
    {"unpack get serial number", 1, ov_test::frame(30, Bytes(8, 4)),
     [](auto v, auto p, Outs &o) { return unpack_get_serial_number_response(v, p, o.u64); }},
    {"unpack get firmware version", 1, ov_test::frame(34, ov_test::text_field("1.2.3")),
     [](auto v, auto p, Outs &o) {
         return unpack_get_firmware_version_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack get manufacturing date", 1, ov_test::frame(70, Bytes(8, 5)),
     [](auto v, auto p, Outs &o) { return unpack_get_manufacturing_date_response(v, p, o.u64); }},
    {"unpack get bootloader version", 1, ov_test::frame(38, ov_test::text_field("b")),
     [](auto v, auto p, Outs &o) {
         return unpack_get_bootloader_version_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack get pcb revision", 1, ov_test::frame(42, ov_test::text_field("C")),
     [](auto v, auto p, Outs &o) {
         return unpack_get_pcb_revision_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack get num interfaces", 1, ov_test::frame(14, {0x03, 0x00}),
     [](auto v, auto p, Outs &o) { return unpack_get_num_interfaces_response(v, p, &o.u16); }},
    {"unpack interface get nickname", 1, ov_test::frame(16, ov_test::text_field("eth")),
     [](auto v, auto p, Outs &o) {
         return unpack_interface_get_nickname_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack interface set nickname", 1, ov_test::frame(18, status_ok),
     [](auto v, auto p, Outs &o) {
         return unpack_interface_set_nickname_response(v, p, &o.status);
     }},
    {"unpack get interface status", 1, ov_test::frame(20, {0x00, 0x00, 0x82, 0x02, 0x01}),
     [](auto v, auto p, Outs &o) { return unpack_get_interface_status_response(v, p, &o.iface); }},
    {"unpack interface identify", 1, ov_test::frame(22, status_ok),
     [](auto v, auto p, Outs &o) { return unpack_interface_identify_response(v, p, &o.status); }},
    {"unpack get supported eth configs", 1, ov_test::frame(24, {0x00, 0x00, 0x83, 0x06}),
     [](auto v, auto p, Outs &o) {
         // Status then a second field, both written to 32-bit out-arguments.
         return unpack_interface_get_supported_eth_configs_response(v, p, &o.status, &o.second);
     }},
    {"unpack set eth config", 1, ov_test::frame(26, status_ok),
     [](auto v, auto p,
        Outs &o) { return unpack_interface_set_eth_config_response(v, p, &o.status); }},
    {"unpack get eth config", 1, ov_test::frame(28, {0x00, 0x00, 0x82, 0x02}),
     [](auto v, auto p, Outs &o) {
         return unpack_interface_get_eth_config_response(v, p, &o.status, &o.second);
     }},
    {"unpack firmware update start", 1, ov_test::frame(50, {0x00, 0x10}),
     [](auto v, auto p, Outs &o) { return unpack_firmware_update_start_response(v, p, &o.wide); }},
    {"unpack firmware update send chunk", 1, ov_test::frame(52, status_ok),
     [](auto v, auto p, Outs &o) {
         return unpack_firmware_update_send_chunk_response(v, p, &o.second);
     }},
    {"unpack firmware update finalize", 1, ov_test::frame(54, status_ok),
     [](auto v, auto p, Outs &o) {
         return unpack_firmware_update_finalize_response(v, p, &o.status);
     }},
    {"unpack device get nickname", 2, ov_test::frame(82, ov_test::text_field("Lab")),
     [](auto v, auto p, Outs &o) {
         return unpack_device_get_nickname_response(v, p, o.text, sizeof o.text);
     }},
    {"unpack device set nickname", 2, ov_test::frame(6, status_ok),
     [](auto v, auto p, Outs &o) { return unpack_device_set_nickname_response(v, p, &o.status); }},
    {"unpack send tc10 command", 2, ov_test::frame(78, status_ok),
     [](auto v, auto p,
        Outs &o) { return unpack_interface_send_tc10_command_response(v, p, &o.status); }},
    {"unpack get tc10 state", 2, ov_test::frame(80, {0x00, 0x00, 0x02}),
     [](auto v, auto p, Outs &o) {
         return unpack_interface_get_tc10_state_response(v, p, &o.status, &o.second);
     }},
};

// A record that already holds something, so that any change shows.
void prepare(Packet &packet, const EntryPoint &entry) {
    if (entry.response.empty()) {
        init_packet(packet.get(), 0x7777, 8);
        write_uint32_t(packet.get(), 0xDEADBEEF);
    } else {
        ASSERT_EQ(ov_test::load(packet, entry.response), OV_PROTOCOL_STATUS_SUCCESS);
    }
}

// For each entry, tries versions 0, 1, 2, 3 and 0xFFFFFFFF, skipping those it accepts. A version
// above 2 must give UNFAMILIAR_PROTOCOL_VERSION. One below `introduced`, such as 0, or 1 for a
// version-2 message, must give NOT_IMPLEMENTED. Either way the record snapshot and every
// out-argument byte must be unchanged.
TEST(VersionDispatch, RefusedVersionsLeaveRecordAndOutArgumentsUntouched) {
    for (const EntryPoint &entry : entry_points) {
        for (std::uint32_t version : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
            if (version >= entry.introduced && version <= 2) {
                continue;
            }
            SCOPED_TRACE(std::string(entry.name) + " v" + std::to_string(version));
            Packet packet;
            // Builders get a record already holding command 0x7777 and four bytes, so a refused
            // call that cleared or rewrote it would break the snapshot comparison.
            prepare(packet, entry);
            const RecordSnapshot before(packet.get());
            Outs outs;
            EXPECT_EQ(entry.call(version, packet.get(), outs),
                      version > 2 ? OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION
                                  : OV_PROTOCOL_STATUS_NOT_IMPLEMENTED);
            EXPECT_EQ(RecordSnapshot(packet.get()), before);
            EXPECT_EQ(outs, Outs{});
        }
    }
}

// Every entry must succeed in version 2. Messages that also exist in version 1 must give identical
// out-arguments, identical emitted bytes and the same read position there, so the two versions
// share one behaviour.
TEST(VersionDispatch, AcceptedVersionsBehaveAlike) {
    for (const EntryPoint &entry : entry_points) {
        SCOPED_TRACE(entry.name);
        Packet in_v2;
        prepare(in_v2, entry);
        Outs outs_v2;
        ASSERT_EQ(entry.call(2, in_v2.get(), outs_v2), OV_PROTOCOL_STATUS_SUCCESS);
        if (entry.introduced > 1) {
            continue;
        }
        Packet in_v1;
        prepare(in_v1, entry);
        Outs outs_v1;
        ASSERT_EQ(entry.call(1, in_v1.get(), outs_v1), OV_PROTOCOL_STATUS_SUCCESS);
        EXPECT_EQ(outs_v1, outs_v2);
        EXPECT_EQ(ov_test::emitted(in_v1.get()), ov_test::emitted(in_v2.get()));
        EXPECT_EQ(in_v1.get()->position, in_v2.get()->position);
    }
}

// For each parser, the payload is its sample response minus the 4-byte header. `expected` is only
// the low byte of the response code, which holds the whole code because every code here is below
// 256. The error code must give SERVICE_API_ERROR; the matching request code (expected - 1) and
// the next message's response code (expected + 2) must give PROTOCOL_ERROR. Position 0 and
// untouched outs show the code is checked before any read.
TEST(ResponseKind, ErrorCodeAndForeignCodesAreRefusedBeforeReading) {
    for (const EntryPoint &entry : entry_points) {
        if (entry.response.empty()) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        const Bytes payload(entry.response.begin() + 4, entry.response.end());
        const std::uint16_t expected = entry.response[0];
        const struct {
            std::uint16_t code;
            ov_protocol_status_t status;
        } codes[] = {
            {error_code, OV_PROTOCOL_STATUS_SERVICE_API_ERROR},
            {static_cast<std::uint16_t>(expected - 1), OV_PROTOCOL_STATUS_PROTOCOL_ERROR},
            {static_cast<std::uint16_t>(expected + 2), OV_PROTOCOL_STATUS_PROTOCOL_ERROR},
        };
        for (const auto &c : codes) {
            Packet packet;
            ASSERT_EQ(ov_test::load(packet, ov_test::frame(c.code, payload)),
                      OV_PROTOCOL_STATUS_SUCCESS);
            Outs outs;
            EXPECT_EQ(entry.call(2, packet.get(), outs), c.status) << c.code;
            EXPECT_EQ(packet.get()->position, 0u);
            EXPECT_EQ(outs, Outs{});
        }
    }
}

// The get-version parser takes no protocol version and accepts only response code 2. The error
// code is just another foreign code for it. `version` starts at 0 and must stay 0 whenever parsing
// fails.
TEST(ResponseKind, GetVersionKnowsNoErrorResponse) {
    const struct {
        std::uint16_t code;
        ov_protocol_status_t status;
    } codes[] = {{2, OV_PROTOCOL_STATUS_SUCCESS},
                 {error_code, OV_PROTOCOL_STATUS_PROTOCOL_ERROR},
                 {4, OV_PROTOCOL_STATUS_PROTOCOL_ERROR}};
    for (const auto &c : codes) {
        Packet packet;
        ASSERT_EQ(ov_test::load(packet, ov_test::frame(c.code, {0x02, 0x00})),
                  OV_PROTOCOL_STATUS_SUCCESS);
        std::uint16_t version = 0;
        EXPECT_EQ(unpack_get_version_response(packet.get(), &version), c.status) << c.code;
        EXPECT_EQ(version, c.status == OV_PROTOCOL_STATUS_SUCCESS ? 2 : 0);
    }
}

// A single parse: `check` inspects the out-arguments afterwards and may be null when only the
// status matters.
struct ParseCase {
    const char *name;
    Bytes response;
    std::function<ov_protocol_status_t(ov_packet_t *, Outs &)> parse;
    ov_protocol_status_t status;
    std::function<void(const Outs &)> check;
};

// Each case loads one response and compares the status, then lets `check` see which out-arguments
// were written. On failure, fields read before the failing one stay written, and later ones keep
// the 0xA5 sentinel of `untouched`.
TEST(Responses, ParsedFieldsAndWhatStaysWrittenOnFailure) {
    const Outs untouched;
    const ParseCase cases[] = {
        {"interface status, 5 bytes", ov_test::frame(20, {0x02, 0x09, 0x81, 0x06, 0x01}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_get_interface_status_response(1, p, &o.iface);
         },
         OV_PROTOCOL_STATUS_SUCCESS,
         [](const Outs &o) {
             // Leading bytes 02 09 give interface type 2; bytes 81 06 give link mode 0x0681; the
             // fifth byte gives link state 1.
             EXPECT_EQ(o.iface.interface_type, 2u);
             EXPECT_EQ(o.iface.link_mode, 0x0681u);
             EXPECT_EQ(o.iface.link_state, 1u);
         }},
        {"interface status, 4 bytes", ov_test::frame(20, {0x00, 0x00, 0x82, 0x02}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_get_interface_status_response(1, p, &o.iface);
         },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         [&](const Outs &o) {
             // With the fifth byte missing, type and mode (0x0282 from 82 02) are already written
             // when reading the state fails, and the state keeps its sentinel.
             EXPECT_EQ(o.iface.interface_type, 0u);
             EXPECT_EQ(o.iface.link_mode, 0x0282u);
             EXPECT_EQ(o.iface.link_state, untouched.iface.link_state);
         }},
        {"eth config, status only", ov_test::frame(28, {0x00, 0x00}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_eth_config_response(1, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         [&](const Outs &o) {
             // The status is read as 0 before reading the config runs past the payload; the second
             // field stays untouched.
             EXPECT_EQ(o.status, 0u);
             EXPECT_EQ(o.second, untouched.second);
         }},
        {"eth config, empty", ov_test::frame(28, {}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_eth_config_response(1, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_PROTOCOL_ERROR, [&](const Outs &o) { EXPECT_EQ(o, untouched); }},
        {"supported eth configs, status cut off", ov_test::frame(24, {0x05}),
         [](ov_packet_t *p, Outs &o) {
             // One byte cannot hold the 2-byte status, so this is a protocol error with no
             // out-argument touched.
             return unpack_interface_get_supported_eth_configs_response(1, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_PROTOCOL_ERROR, [&](const Outs &o) { EXPECT_EQ(o, untouched); }},
        {"supported eth configs", ov_test::frame(24, {0x06, 0x00, 0x83, 0x06, 0xEE}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_supported_eth_configs_response(1, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_SUCCESS,
         [](const Outs &o) {
             // Status 06 00 gives 6 and 83 06 gives 0x0683; the trailing 0xEE is ignored, not an
             // error.
             EXPECT_EQ(o.status, 6u);
             EXPECT_EQ(o.second, 0x0683u);
         }},
        {"tc10 state", ov_test::frame(80, {0x00, 0x00, 0x02}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_tc10_state_response(2, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_SUCCESS,
         [](const Outs &o) {
             EXPECT_EQ(o.status, 0u);
             EXPECT_EQ(o.second, 2u);
         }},
        {"tc10 state missing", ov_test::frame(80, {0x04, 0x00}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_tc10_state_response(2, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         [&](const Outs &o) {
             // Status 04 00 is written as 4 before the missing state byte fails the read.
             EXPECT_EQ(o.status, 4u);
             EXPECT_EQ(o.second, untouched.second);
         }},
        {"tc10 status missing", ov_test::frame(80, {0x00}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_interface_get_tc10_state_response(2, p, &o.status, &o.second);
         },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         [&](const Outs &o) { EXPECT_EQ(o, untouched); }},
        {"name of 200 bytes", ov_test::frame(4, ov_test::text_field(std::string(200, 'x'))),
         [](ov_packet_t *p, Outs &o) {
             // 200 bytes of text do not fit the 128-byte buffer, so the parser gives
             // BUFFER_TOO_SMALL.
             return unpack_device_get_name_response(1, p, o.text, sizeof o.text);
         },
         OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL, nullptr},
        {"name", ov_test::frame(4, ov_test::text_field("Nembra\xE2\x82\xAC")),
         [](ov_packet_t *p, Outs &o) {
             return unpack_device_get_name_response(1, p, o.text, sizeof o.text);
         },
         OV_PROTOCOL_STATUS_SUCCESS,
         [](const Outs &o) { EXPECT_STREQ(o.text, "Nembra\xE2\x82\xAC"); }},
        {"ean copied unchanged", ov_test::frame(40, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         [](ov_packet_t *p, Outs &o) { return unpack_get_ean_response(1, p, o.u64); },
         OV_PROTOCOL_STATUS_SUCCESS,
         [](const Outs &o) {
             // The frame carries nine bytes; exactly the first eight are copied, in wire order.
             EXPECT_EQ(Bytes(o.u64, o.u64 + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
         }},
        {"serial number short", ov_test::frame(30, {1, 2, 3, 4, 5, 6, 7}),
         [](ov_packet_t *p, Outs &o) { return unpack_get_serial_number_response(1, p, o.u64); },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE,
         [&](const Outs &o) { EXPECT_EQ(o, untouched); }},
        {"interface count", ov_test::frame(14, {0x04, 0x01}),
         [](ov_packet_t *p, Outs &o) { return unpack_get_num_interfaces_response(1, p, &o.u16); },
         OV_PROTOCOL_STATUS_SUCCESS, [](const Outs &o) { EXPECT_EQ(o.u16, 0x0104); }},
        {"chunk size widened", ov_test::frame(50, {0xF8, 0x0F}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_firmware_update_start_response(1, p, &o.wide);
         },
         OV_PROTOCOL_STATUS_SUCCESS, [](const Outs &o) { EXPECT_EQ(o.wide, 4088u); }},
        {"chunk size not asked for", ov_test::frame(50, {0xF8, 0x0F}),
         [](ov_packet_t *p,
            Outs &) { return unpack_firmware_update_start_response(1, p, nullptr); },
         OV_PROTOCOL_STATUS_SUCCESS, nullptr},
        {"chunk result", ov_test::frame(52, {0x01, 0x00}),
         [](ov_packet_t *p, Outs &o) {
             return unpack_firmware_update_send_chunk_response(1, p, &o.second);
         },
         OV_PROTOCOL_STATUS_SUCCESS, [](const Outs &o) { EXPECT_EQ(o.second, 1u); }},
        {"chunk result not asked for", ov_test::frame(52, {}),
         [](ov_packet_t *p,
            Outs &) { return unpack_firmware_update_send_chunk_response(1, p, nullptr); },
         OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE, nullptr},
        {"service status widened", ov_test::frame(8, {0x16, 0x00}),
         [](ov_packet_t *p, Outs &o) { return unpack_device_identify_response(1, p, &o.status); },
         OV_PROTOCOL_STATUS_SUCCESS, [](const Outs &o) { EXPECT_EQ(o.status, 22u); }},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        ASSERT_EQ(ov_test::load(packet, c.response), OV_PROTOCOL_STATUS_SUCCESS);
        Outs outs;
        EXPECT_EQ(c.parse(packet.get(), outs), c.status);
        if (c.check) {
            c.check(outs);
        }
    }
}

// The error code must give SERVICE_API_ERROR whether the payload is empty, two bytes or 300 bytes.
// The same record is passed to a version-1 and a version-2 parser in turn, which relies on the
// code check coming before any read moves the position.
TEST(Responses, ErrorCodeWinsWhateverThePayload) {
    for (const Bytes &payload : {Bytes{}, Bytes{0x00, 0x00}, Bytes(300, 0xFF)}) {
        Packet packet;
        ASSERT_EQ(ov_test::load(packet, ov_test::frame(error_code, payload)),
                  OV_PROTOCOL_STATUS_SUCCESS);
        char name[128];
        EXPECT_EQ(unpack_device_get_name_response(1, packet.get(), name, sizeof name),
                  OV_PROTOCOL_STATUS_SERVICE_API_ERROR);
        std::uint32_t status = 0, state = 0;
        EXPECT_EQ(unpack_interface_get_tc10_state_response(2, packet.get(), &status, &state),
                  OV_PROTOCOL_STATUS_SERVICE_API_ERROR);
    }
}

}  // namespace
