// The packet record: payload storage and its growth, the payload limit, and
// copying frames to and from contiguous buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame_support.hpp"
#include "ov_protocol.h"
#include "ov_sdk_protocol/packet.hpp"

using ov_sdk_protocol::Packet;
using ov_test::Bytes;
using ov_test::RecordSnapshot;

#if defined(__SANITIZE_ADDRESS__)
// Impossible allocations must come back empty here, as they do without the
// sanitizer, so that the memory-error path can be exercised.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// A command with no fields never allocates. Its frame is only the header: code 3 as little-endian
// 03 00, then length 00 00.
TEST(PacketStorage, FieldlessRequestObtainsNoStorage) {
    Packet packet;
    ASSERT_EQ(pack_plain_command(packet.get(), 0x0003), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->data, nullptr);
    EXPECT_EQ(packet.get()->capacity, 0u);

    std::uint8_t exact[4];
    ASSERT_EQ(to_buffer(packet.get(), exact, sizeof exact), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(exact, exact + 4), (Bytes{0x03, 0x00, 0x00, 0x00}));
    // One byte short of the header is refused by both to_buffer and packet_pack_data; the latter
    // takes the destination first.
    std::uint8_t short_by_one[3];
    EXPECT_EQ(to_buffer(packet.get(), short_by_one, sizeof short_by_one),
              OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(packet_pack_data(short_by_one, packet.get(), sizeof short_by_one),
              OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
}

// The hint 2 becomes the first capacity. The first write of 2 fits. The second needs 4, which is
// exactly double, giving 4. The third needs 14, more than double (8), so it takes 14.
TEST(PacketStorage, GrowthDoublesFromTheHint) {
    Packet packet;
    ASSERT_EQ(init_packet(packet.get(), 17, 2), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->capacity, 2u);
    const std::uint8_t bytes[10] = {};
    std::vector<std::uint64_t> capacities;
    for (std::size_t n : {2, 2, 10}) {
        ASSERT_EQ(packet_write(packet.get(), bytes, n), OV_PROTOCOL_STATUS_SUCCESS);
        capacities.push_back(packet.get()->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{2, 4, 14}));
    EXPECT_EQ(packet.get()->length, 14u);
    EXPECT_EQ(packet.get()->position, 14u);
}

// Hint 1, one byte per write. The second write needs 2 (double of 1), the third needs 3 and
// doubles 2 to 4, and the fifth needs 5 and doubles to 8. Writes that fit leave the capacity
// alone.
TEST(PacketStorage, SmallWritesGrowGeometrically) {
    Packet packet;
    ASSERT_EQ(init_packet(packet.get(), 1, 1), OV_PROTOCOL_STATUS_SUCCESS);
    std::vector<std::uint64_t> capacities;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(write_uint8_t(packet.get(), 0), OV_PROTOCOL_STATUS_SUCCESS);
        capacities.push_back(packet.get()->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<std::uint64_t>{1, 2, 4, 4, 8, 8}));
}

// A default Packet starts with no storage, and a zero request keeps it that way.
TEST(PacketStorage, ReservingZeroOnAZeroFilledRecordObtainsNothing) {
    Packet packet;
    ASSERT_EQ(packet_reserve_space(packet.get(), 0), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->data, nullptr);
    // Growth from nothing: the larger of need and double, at least one byte.
    ASSERT_EQ(packet_reserve_space(packet.get(), 3), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->capacity, 3u);
}

// 100 one-byte writes from capacity 1 force several reallocations. Checking every byte afterwards
// shows each move carried the earlier payload.
TEST(PacketStorage, GrowthKeepsTheWrittenBytes) {
    Packet packet;
    init_packet(packet.get(), 1, 1);
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(write_uint8_t(packet.get(), i), OV_PROTOCOL_STATUS_SUCCESS);
    }
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(packet.get()->data[i], i);
    }
}

// After the u16 write, length is 2 and capacity is 4. Both huge requests must fail with
// MEMORY_ERROR, and the snapshot shows that fields and payload bytes are unchanged.
TEST(PacketStorage, StorageThatCannotBeObtainedLeavesTheRecordUnchanged) {
    Packet packet;
    init_packet(packet.get(), 1, 4);
    write_uint16_t(packet.get(), 0xBEEF);
    const RecordSnapshot before(packet.get());
    EXPECT_EQ(packet_reserve_space(packet.get(), std::size_t{1} << 62),
              OV_PROTOCOL_STATUS_MEMORY_ERROR);
    EXPECT_EQ(packet_reserve_space(packet.get(), SIZE_MAX), OV_PROTOCOL_STATUS_MEMORY_ERROR);
    EXPECT_EQ(RecordSnapshot(packet.get()), before);
}

// Re-initialising a record that holds storage releases it and zeroes every field; hint 0 allocates
// nothing. free_packet resets the record the same way and may be repeated. A later init then works
// normally: code 7 and payload 0x0102 emit 07 00 02 00 02 01.
TEST(PacketStorage, InitReleasesEarlierStorageAndFreeMakesTheRecordReusable) {
    Packet packet;
    init_packet(packet.get(), 1, 8);
    write_uint32_t(packet.get(), 7);
    ASSERT_EQ(init_packet(packet.get(), 3, 0), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->data, nullptr);
    EXPECT_EQ(packet.get()->length, 0u);
    EXPECT_EQ(packet.get()->position, 0u);
    EXPECT_EQ(packet.get()->capacity, 0u);

    write_uint32_t(packet.get(), 7);
    free_packet(packet.get());
    EXPECT_EQ(packet.get()->data, nullptr);
    EXPECT_EQ(packet.get()->position, 0u);
    EXPECT_EQ(packet.get()->capacity, 0u);
    free_packet(packet.get());  // harmless without storage

    ASSERT_EQ(init_packet(packet.get(), 7, 2), OV_PROTOCOL_STATUS_SUCCESS);
    write_uint16_t(packet.get(), 0x0102);
    EXPECT_EQ(ov_test::emitted(packet.get()), (Bytes{0x07, 0x00, 0x02, 0x00, 0x02, 0x01}));
}

// The header's length is a u16, so the payload stops at 0xFFFF bytes. Once full, a one-byte write
// and a SIZE_MAX write are both refused and leave the record as it was. A zero-byte write still
// succeeds at the limit.
TEST(PacketStorage, PayloadNeverExceedsWhatTheHeaderCanAnnounce) {
    Packet packet;
    init_packet(packet.get(), 1, 0);
    const Bytes big(0xFFFF, 0x5A);
    ASSERT_EQ(packet_write(packet.get(), big.data(), big.size()), OV_PROTOCOL_STATUS_SUCCESS);
    const RecordSnapshot full(packet.get());
    EXPECT_EQ(write_uint8_t(packet.get(), 1), OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    EXPECT_EQ(packet_write(packet.get(), big.data(), SIZE_MAX),
              OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    EXPECT_EQ(RecordSnapshot(packet.get()), full);
    EXPECT_EQ(packet_write(packet.get(), big.data(), 0), OV_PROTOCOL_STATUS_SUCCESS);
}

// write_bytes adds a two-byte count before the bytes. After 0xFFFD filler, count plus one byte
// would reach 0x10000, so nothing is written. An empty array adds just the count and lands exactly
// on 0xFFFF.
TEST(PacketStorage, ByteArrayThatWouldOverflowThePayloadWritesNothing) {
    Packet packet;
    init_packet(packet.get(), 1, 0);
    const Bytes filler(0xFFFD, 0);
    ASSERT_EQ(packet_write(packet.get(), filler.data(), filler.size()), OV_PROTOCOL_STATUS_SUCCESS);
    const RecordSnapshot before(packet.get());
    // The count alone would fit; count plus byte does not.
    const std::uint8_t one = 1;
    EXPECT_EQ(write_bytes(packet.get(), &one, 1), OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    EXPECT_EQ(RecordSnapshot(packet.get()), before);
    EXPECT_EQ(write_bytes(packet.get(), nullptr, 0), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.get()->length, 0xFFFFu);
}

// Payload AA BB CC. After reading two bytes, asking for two more would need four, so the read
// fails and the position stays at 2; the last byte can still be read.
TEST(PacketRead, ReadingPastThePayloadConsumesNothing) {
    Packet packet;
    ASSERT_EQ(ov_test::load(packet, ov_test::frame(2, {0xAA, 0xBB, 0xCC})),
              OV_PROTOCOL_STATUS_SUCCESS);
    std::uint8_t two[2];
    ASSERT_EQ(packet_read(packet.get(), two, 2), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet_read(packet.get(), two, 2),
              OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    EXPECT_EQ(packet.get()->position, 2u);
    ASSERT_EQ(packet_read(packet.get(), two, 1), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(two[0], 0xCC);
}

// buffer_write's result is the number of bytes copied.
TEST(PacketCopy, BufferWriteReturnsTheCount) {
    std::uint8_t out[3] = {};
    const std::uint8_t in[3] = {1, 2, 3};
    EXPECT_EQ(buffer_write(out, in, 3), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
}

// Code 0x0102 and length 2 go out little-endian as 02 01 02 00, then the payload 04 03. Bytes
// after the frame keep their 0xEE fill, and a 5-byte destination is one short of the 6-byte frame.
TEST(PacketCopy, ToBufferLeavesTheRecordAndTheRestOfTheDestination) {
    Packet packet;
    init_packet(packet.get(), 0x0102, 2);
    write_uint16_t(packet.get(), 0x0304);
    const RecordSnapshot before(packet.get());
    Bytes destination(10, 0xEE);
    ASSERT_EQ(to_buffer(packet.get(), destination.data(), destination.size()),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(destination, (Bytes{0x02, 0x01, 0x02, 0x00, 0x04, 0x03, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(RecordSnapshot(packet.get()), before);
    EXPECT_EQ(to_buffer(packet.get(), destination.data(), 5), OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
}

// A header that may announce more or fewer bytes than follow it.
Bytes announced(std::uint16_t code, std::uint16_t length, const Bytes &payload) {
    return ov_test::concat(
        {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
         static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)},
        payload);
}

// storage records whether the load leaves data non-null.
struct LoadCase {
    const char *name;
    Bytes input;
    ov_protocol_status_t status;
    std::uint16_t command;
    std::uint16_t length;
    bool storage;
};

// A short header leaves the record at zero. When the payload is short, command and length are
// already set and a 10-byte block is allocated before the error. Bytes past the declared length
// are ignored.
TEST(PacketCopy, FromBufferCases) {
    const LoadCase cases[] = {
        {"three bytes", {0x02, 0x00, 0x00}, OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL, 0, 0, false},
        {"empty payload", {0x02, 0x00, 0x00, 0x00}, OV_PROTOCOL_STATUS_SUCCESS, 2, 0, false},
        {"ten announced, nine present", announced(0x0004, 10, Bytes(9, 0x41)),
         OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL, 4, 10, true},
        {"trailing bytes ignored", announced(0xBAAD, 2, {0x01, 0x02, 0x03, 0x04}),
         OV_PROTOCOL_STATUS_SUCCESS, 0xBAAD, 2, true},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        Packet packet;
        EXPECT_EQ(ov_test::load(packet, c.input), c.status);
        EXPECT_EQ(packet.get()->command, c.command);
        EXPECT_EQ(packet.get()->length, c.length);
        EXPECT_EQ(packet.get()->data != nullptr, c.storage);
        // One allocation of exactly the payload's length.
        EXPECT_EQ(packet.get()->capacity, c.storage ? c.length : 0u);
        // Position 0 after loading means parsing starts at the payload's first byte.
        EXPECT_EQ(packet.get()->position, 0u);
    }
}

// The payload 34 12 reads back as 0x1234 (little-endian). A zero-length payload has no byte to
// read.
TEST(PacketCopy, LoadedPayloadParsesFromItsFirstByteAndEmptyOneReadsNothing) {
    Packet loaded;
    ASSERT_EQ(ov_test::load(loaded, ov_test::frame(2, {0x34, 0x12})), OV_PROTOCOL_STATUS_SUCCESS);
    std::uint16_t value = 0;
    ASSERT_EQ(read_uint16_t(loaded.get(), &value), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x1234);

    Packet empty;
    ASSERT_EQ(ov_test::load(empty, {0x02, 0x00, 0x00, 0x00}), OV_PROTOCOL_STATUS_SUCCESS);
    std::uint8_t byte = 0;
    EXPECT_EQ(read_uint8_t(empty.get(), &byte),
              OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
}

}  // namespace
