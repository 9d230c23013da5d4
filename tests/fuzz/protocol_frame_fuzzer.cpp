// Fuzz body for received frames: loads arbitrary bytes as a frame and runs
// every response parser under every protocol version, checking the record
// and out-argument invariants. Builds with clang (libFuzzer) and with g++
// (the corpus replay test), so it stays clear of <expected>.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ov_protocol.h"
#include "ov_sdk_protocol/packet.hpp"

namespace {

using ov_sdk_protocol::Packet;

// Aborting, rather than returning, makes the fuzzer record the current input as a crash, after the
// broken invariant has been written to stderr.
void require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "protocol fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// A text destination must come back NUL-terminated within its size on
// success; it is pre-filled so that a missing terminator shows.
template <std::size_t Size>
struct Text {
    char bytes[Size];
    // 0x7F is not zero, so a NUL can only appear in the buffer if the parser wrote one.
    Text() { std::memset(bytes, 0x7F, Size); }
    void check(ov_protocol_status_t status) const {
        if (status == OV_PROTOCOL_STATUS_SUCCESS) {
            // The search covers the whole buffer; the first NUL's offset is the text length, so
            // "abc\0" gives a count of 3.
            const void *nul = std::memchr(bytes, 0, Size);
            require(nul != nullptr, "text without terminator");
            const auto count = static_cast<std::size_t>(static_cast<const char *>(nul) - bytes);
            // Only the bytes before the terminator are checked, since the rest may still hold the
            // 0x7F fill.
            require(is_valid_utf8(reinterpret_cast<const std::uint8_t *>(bytes), count),
                    "malformed text accepted");
        }
    }
};

using TextParser = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, char *, std::size_t);

template <TextParser Parse>
ov_protocol_status_t text(std::uint32_t version, ov_packet_t *p) {
    // The size every caller passes, and a tiny one for the too-small path.
    Text<128> full;
    const ov_protocol_status_t status = Parse(version, p, full.bytes, sizeof full.bytes);
    full.check(status);
    return status;
}

// A 4-byte destination holds at most three bytes plus a terminator, so a longer text must fail;
// any success must still be terminated inside those 4 bytes.
template <TextParser Parse>
ov_protocol_status_t small_text(std::uint32_t version, ov_packet_t *p) {
    Text<4> small;
    const ov_protocol_status_t status = Parse(version, p, small.bytes, sizeof small.bytes);
    small.check(status);
    return status;
}

// introduced is the first protocol version the parser accepts; 0 marks a parser that takes no
// version, which run exempts from the version checks.
struct Entry {
    std::uint32_t introduced;
    ov_protocol_status_t (*parse)(std::uint32_t, ov_packet_t *);
};

// Each lambda owns local out-arguments sized for its parser, so every parser writes only into
// storage of the width it declares.
const Entry entries[] = {
    {1, text<unpack_device_get_name_response>},
    {1, small_text<unpack_device_get_name_response>},
    {1, text<unpack_get_firmware_version_response>},
    {1, text<unpack_get_bootloader_version_response>},
    {1, text<unpack_get_pcb_revision_response>},
    {1, text<unpack_interface_get_nickname_response>},
    {2, text<unpack_device_get_nickname_response>},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_device_identify_response(v, p, &s);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         // The EAN, serial-number and date parsers each write into an 8-byte buffer.
         std::uint8_t b[8];
         return unpack_get_firmware_ean_response(v, p, b);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint8_t b[8];
         return unpack_get_feature_ean_response(v, p, b);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint8_t b[8];
         return unpack_get_ean_response(v, p, b);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint8_t b[8];
         return unpack_get_serial_number_response(v, p, b);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint8_t b[8];
         return unpack_get_manufacturing_date_response(v, p, b);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint16_t n;
         return unpack_get_num_interfaces_response(v, p, &n);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_interface_set_nickname_response(v, p, &s);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         ov_eth_interface_status_t s;
         return unpack_get_interface_status_response(v, p, &s);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_interface_identify_response(v, p, &s);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s, m;
         return unpack_interface_get_supported_eth_configs_response(v, p, &s, &m);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_interface_set_eth_config_response(v, p, &s);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s, m;
         return unpack_interface_get_eth_config_response(v, p, &s, &m);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint64_t n;
         return unpack_firmware_update_start_response(v, p, &n);
     }},
    {1, [](std::uint32_t v,
           ov_packet_t *p) { return unpack_firmware_update_start_response(v, p, nullptr); }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t r;
         return unpack_firmware_update_send_chunk_response(v, p, &r);
     }},
    {1,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_firmware_update_finalize_response(v, p, &s);
     }},
    {2,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_device_set_nickname_response(v, p, &s);
     }},
    {2,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s;
         return unpack_interface_send_tc10_command_response(v, p, &s);
     }},
    {2,
     [](std::uint32_t v, ov_packet_t *p) {
         std::uint32_t s, t;
         return unpack_interface_get_tc10_state_response(v, p, &s, &t);
     }},
    {0,
     [](std::uint32_t, ov_packet_t *p) {
         // unpack_get_version_response takes no version argument, so the loop's version is ignored
         // for this entry.
         std::uint16_t v;
         return unpack_get_version_response(p, &v);
     }},
};

// A loaded record emits exactly the frame it was loaded from.
void check_reemitted(const std::uint8_t *data, const ov_packet_t *p) {
    // The frame occupies 4 bytes beyond the payload length; a payload of 10 bytes is therefore
    // re-emitted and compared as 14 bytes.
    const std::size_t size = p->length + 4u;
    // malloc and free are used here, not a container, and failures go through require.
    auto *out = static_cast<std::uint8_t *>(std::malloc(size));
    require(out != nullptr, "allocation for the re-emitted frame");
    require(to_buffer(p, out, size) == OV_PROTOCOL_STATUS_SUCCESS, "re-emitting a loaded frame");
    require(std::memcmp(out, data, size) == 0, "re-emitted frame differs from its source");
    std::free(out);
}

// The bytes are loaded afresh for every entry and version, so one parser's advance of position
// cannot affect the next run.
void run(const Entry &entry, std::uint32_t version, const std::uint8_t *data, std::size_t size) {
    Packet packet;
    require(from_buffer(data, size, packet.get()) == OV_PROTOCOL_STATUS_SUCCESS,
            "loading the same bytes again failed");
    const ov_protocol_status_t status = entry.parse(version, packet.get());
    const ov_packet_t *p = packet.get();
    require(p->position <= p->length, "parser read beyond the payload");
    // A version below the entry's first one must give NOT_IMPLEMENTED, and any version above 2
    // must give UNFAMILIAR; an entry introduced at 2 gives NOT_IMPLEMENTED under version 1 and
    // UNFAMILIAR under version 3, reading nothing in either case.
    if (entry.introduced != 0 && (version < entry.introduced || version > 2)) {
        require(status == (version > 2 ? OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION
                                       : OV_PROTOCOL_STATUS_NOT_IMPLEMENTED),
                "refused version gave another status");
        require(p->position == 0, "refused version consumed payload");
    }
    if (status == OV_PROTOCOL_STATUS_SERVICE_API_ERROR ||
        status == OV_PROTOCOL_STATUS_PROTOCOL_ERROR) {
        // Kind-check failures read nothing, and the eth-config parsers' 9
        // for an unreadable status follows a read that consumed nothing.
        require(p->position == 0, "response kind failure consumed payload");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    {
        Packet packet;
        // Loading once up front lets an input that no parser could start from be skipped at once.
        if (from_buffer(data, size, packet.get()) != OV_PROTOCOL_STATUS_SUCCESS) {
            // Every parser would start from the same failed load.
            return 0;
        }
        // A non-empty payload must be held in an allocation exactly its own length; an empty
        // payload is exempt from this check.
        require(packet.get()->length == 0 || packet.get()->capacity == packet.get()->length,
                "received payload not stored in one allocation of its length");
        check_reemitted(data, packet.get());
    }
    for (const Entry &entry : entries) {
        // Versions 0 to 3 cover below every entry's first version, both accepted versions, and one
        // beyond them.
        for (std::uint32_t version = 0; version <= 3; ++version) {
            run(entry, version, data, size);
        }
    }
    return 0;
}
