// The packet record's payload storage and its copies to and from contiguous
// frames. Storage is malloc-owned by the record and released by free_packet.
#include <cstdlib>
#include <cstring>

#include "ov_protocol.h"
#include "wire.hpp"

extern "C" {

// Resets command and length; existing storage is released first, which also returns position and
// capacity to 0, and then capacity_hint bytes are reserved.
ov_protocol_status_t init_packet(ov_packet_t *packet, uint16_t command, size_t capacity_hint) {
    packet->command = command;
    packet->length = 0;
    if (packet->data != nullptr) {
        free_packet(packet);
    }
    return packet_reserve_space(packet, capacity_hint);
}

// std::free of null does nothing, so a record with no storage can be released any number of times;
// command and length are left as they were.
void free_packet(ov_packet_t *packet) {
    std::free(packet->data);
    packet->data = nullptr;
    // Zeroed too, so a released record is as good as a zero-filled one.
    packet->position = 0;
    packet->capacity = 0;
}

// Guarantees at least n bytes between position and capacity. Example: capacity 8, position 6, n 4
// needs 10 bytes, and doubling gives 16, which is used; capacity 0 with n 0 is bumped to 1 so
// malloc never gets 0.
ov_protocol_status_t packet_reserve_space(ov_packet_t *packet, size_t n) {
    const uint64_t position = packet->position;
    const uint64_t capacity = packet->capacity;
    if (position <= capacity && capacity - position >= n) {
        return OV_PROTOCOL_STATUS_SUCCESS;
    }
    // Keeps position + n from wrapping around SIZE_MAX.
    if (n > SIZE_MAX - position) {
        return OV_PROTOCOL_STATUS_MEMORY_ERROR;
    }
    uint64_t grown = position + n;
    // Doubling spreads the cost of growth over many writes; it is skipped when 2 * capacity would
    // overflow.
    if (capacity <= SIZE_MAX / 2 && 2 * capacity > grown) {
        grown = 2 * capacity;
    }
    if (grown == 0) {
        grown = 1;
    }
    auto *storage = static_cast<uint8_t *>(std::malloc(grown));
    if (storage == nullptr) {
        return OV_PROTOCOL_STATUS_MEMORY_ERROR;
    }
    if (packet->data != nullptr) {
        // Only the bytes before position are carried over, limited to the old capacity.
        std::memcpy(storage, packet->data, position < capacity ? position : capacity);
        std::free(packet->data);
    }
    packet->data = storage;
    packet->capacity = grown;
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// Appends at position and advances both position and length by n.
ov_protocol_status_t packet_write(ov_packet_t *packet, const void *source, size_t n) {
    // The header cannot announce more; refusing keeps length equal to the
    // bytes actually present.
    if (n > ov_wire::max_payload - packet->length) {
        return OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    const ov_protocol_status_t reserved = packet_reserve_space(packet, n);
    if (reserved != OV_PROTOCOL_STATUS_SUCCESS) {
        return reserved;
    }
    if (n != 0) {
        std::memcpy(packet->data + packet->position, source, n);
    }
    packet->position += n;
    packet->length = static_cast<uint16_t>(packet->length + n);
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// Reads are bounded by length, not capacity; a refused read leaves position where it was.
ov_protocol_status_t packet_read(ov_packet_t *packet, void *destination, size_t n) {
    const uint64_t length = packet->length;
    if (packet->position > length || length - packet->position < n) {
        return OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE;
    }
    if (n != 0) {
        std::memcpy(destination, packet->data + packet->position, n);
    }
    packet->position += n;
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// Returns n so a caller can advance its own offset.
size_t buffer_write(void *destination, const void *source, size_t n) {
    if (n != 0) {
        std::memcpy(destination, source, n);
    }
    return n;
}

// Frame layout: the command and the length, each little-endian u16, then length payload bytes
// taken from the start of data.
ov_protocol_status_t packet_pack_data(uint8_t *destination, const ov_packet_t *packet,
                                      size_t destination_size) {
    if (destination_size < packet->length + ov_wire::header_size) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    ov_wire::store_le16(destination, packet->command);
    ov_wire::store_le16(destination + 2, packet->length);
    if (packet->length != 0) {
        buffer_write(destination + ov_wire::header_size, packet->data, packet->length);
    }
    return OV_PROTOCOL_STATUS_SUCCESS;
}

ov_protocol_status_t to_buffer(const ov_packet_t *packet, uint8_t *destination,
                               size_t destination_size) {
    if (destination_size < packet->length + ov_wire::header_size) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    return packet_pack_data(destination, packet, destination_size);
}

// Copies the payload into storage from index 0 and leaves position as it was; on a zero-filled
// record, reads then start at the payload's first byte.
ov_protocol_status_t from_buffer(const uint8_t *source, size_t source_size, ov_packet_t *packet) {
    if (source_size < ov_wire::header_size) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    const ov_sdk_protocol::FrameHeader header =
        ov_sdk_protocol::decode_frame_header({source, ov_wire::header_size});
    packet->command = header.command;
    packet->length = header.payload_size;
    // A header-only frame allocates nothing.
    if (packet->length == 0) {
        return OV_PROTOCOL_STATUS_SUCCESS;
    }
    if (packet_reserve_space(packet, packet->length) != OV_PROTOCOL_STATUS_SUCCESS) {
        return OV_PROTOCOL_STATUS_MEMORY_ERROR;
    }
    // The whole announced payload must follow the header: a header that announces 10 bytes with
    // only 8 after it gives BUFFER_TOO_SMALL.
    if (source_size < packet->length + ov_wire::header_size) {
        return OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(packet->data, source + ov_wire::header_size, packet->length);
    return OV_PROTOCOL_STATUS_SUCCESS;
}

}  // extern "C"
