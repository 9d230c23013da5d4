/* Packet layer of the device wire protocol: the frame record, field codecs,
 * statuses and the request builders / response parsers of protocol versions
 * 1 and 2. Plain functions over caller-owned records: no I/O, no globals, no
 * printing; every failure is a returned ov_protocol_status_t.
 *
 * Frame: u16 command, u16 payload length (both little-endian), then the
 * payload. Compiles as C11 and as C++.
 */
#ifndef OV_PROTOCOL_H
#define OV_PROTOCOL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* With this at 2, a dispatched call given version 3 gets UNFAMILIAR_PROTOCOL_VERSION, and a call
   given 2 reaches the newest message set. */
#define OV_CURRENT_PROTOCOL_VERSION ((uint16_t)2)

/* Response code a device sends instead of the expected one when it cannot
 * serve a request. */
#define OV_ERROR_RESPONSE_CODE ((uint16_t)0xBAAD)

/* Every function below returns one of these, and SUCCESS is 0, so a zero test is a success test.
   The codes run densely from 0 to 20, with RESERVED far above them. */
typedef enum ov_protocol_status_t {
    OV_PROTOCOL_STATUS_SUCCESS = 0,
    OV_PROTOCOL_STATUS_NOT_IMPLEMENTED = 1,
    OV_PROTOCOL_INVALID_POINTER = 2,
    OV_PROTOCOL_UNEXPECTED_COMMAND = 3,
    OV_PROTOCOL_STATUS_STREAM_READ_ERROR = 4,
    OV_PROTOCOL_STATUS_STREAM_WRITE_ERROR = 5,
    OV_PROTOCOL_STATUS_STREAM_DISCONNECTED = 6,
    OV_PROTOCOL_STATUS_STREAM_TIMED_OUT = 7,
    OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL = 8,
    OV_PROTOCOL_STATUS_PROTOCOL_ERROR = 9,
    OV_PROTOCOL_STATUS_SERVICE_API_ERROR = 10,
    OV_PROTOCOL_STATUS_UNKNOWN_COMMAND = 11,
    OV_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT = 12,
    OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE = 13,
    OV_PROTOCOL_STATUS_MEMORY_ERROR = 14,
    OV_PROTOCOL_STATUS_INVALID_UTF8_STRING = 15,
    OV_PROTOCOL_STATUS_NO_DEVICES_FOUND = 16,
    OV_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS = 17,
    OV_PROTOCOL_STATUS_ATTEMPTING_TO_WRITE_OUTSIDE_BUFFER = 18,
    OV_PROTOCOL_STATUS_CONVERSION_ERROR = 19,
    OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION = 20,
    OV_PROTOCOL_STATUS_RESERVED = 0xFFFF
} ov_protocol_status_t;

/* A second status space, apart from ov_protocol_status_t, where the same number means different
   things: 2 is UNSPECIFIED_ERROR here but INVALID_POINTER there, and 15 is INVALID_UTF8 here but
   INVALID_UTF8_STRING there. */
typedef enum ov_service_status_t {
    OV_SERVICE_STATUS_SUCCESS = 0,
    OV_SERVICE_STATUS_NOT_IMPLEMENTED = 1,
    OV_SERVICE_STATUS_UNSPECIFIED_ERROR = 2,
    OV_SERVICE_STATUS_OPERATION_FAILED = 3,
    OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED = 4,
    OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE = 5,
    OV_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE = 6,
    OV_SERVICE_STATUS_NOT_CONNECTED = 7,
    OV_SERVICE_STATUS_SOCKET_READ_ERROR = 8,
    OV_SERVICE_STATUS_SOCKET_WRITE_ERROR = 9,
    OV_SERVICE_STATUS_TIMED_OUT = 10,
    OV_SERVICE_STATUS_UNKNOWN_NETWORK_ERROR = 11,
    OV_SERVICE_STATUS_UNABLE_TO_OPEN_SOCKET = 12,
    OV_SERVICE_STATUS_BUFFER_TOO_SMALL = 13,
    OV_SERVICE_STATUS_EXCEEDING_STRING_LENGTH_LIMIT = 14,
    OV_SERVICE_STATUS_INVALID_UTF8 = 15,
    OV_SERVICE_STATUS_UNABLE_TO_ALLOCATE_MEMORY = 16,
    OV_SERVICE_STATUS_INVALID_ARGUMENT = 17,
    OV_SERVICE_STATUS_INVALID_INTERFACE = 18,
    OV_SERVICE_STATUS_INVALID_COMBINATION = 19,
    OV_SERVICE_STATUS_PROTOCOL_ERROR = 20,
    /* MAX is 21, the count of statuses 0 through 20, so a value v names one of the statuses above
       exactly when v < MAX. */
    OV_SERVICE_STATUS_MAX = 21
} ov_service_status_t;

/* Only 0 and 2 are usable types; 1 is held reserved, so a stored type of 1 matches neither T1 nor
   T. */
typedef enum ov_interface_type_t {
    OV_INTERFACE_T1 = 0,
    _OV_INTERFACE_RESERVED_1 = 1,
    OV_INTERFACE_T = 2
} ov_interface_type_t;

/* DOWN is 0, so a zero-filled ov_eth_interface_status_t reads as link down. */
typedef enum ov_eth_link_state_t {
    OV_ETH_LINK_DOWN = 0,
    OV_ETH_LINK_UP = 1
} ov_eth_link_state_t;

/* Result record of the get-interface-status parser. */
typedef struct ov_eth_interface_status_t {
    /* The fields are uint32_t rather than the enum types, so the record's size and layout do not
       depend on how large the compiler makes an enum; each enum value is stored as its number. */
    uint32_t interface_type; /* ov_interface_type_t */
    uint32_t link_state;     /* ov_eth_link_state_t */
    uint32_t link_mode;      /* link-mode bit set */
} ov_eth_interface_status_t;

/* One frame being built or parsed. Zero-fill before first use; release the
 * payload storage with free_packet on every path. command and length come
 * first, in header order, so the header is a copy of the first four bytes. */
typedef struct ov_packet_t {
    /* Little-endian on the wire means a command of 0x0102 travels as the bytes 02 then 01. */
    uint16_t command;
    /* As a u16, the length caps one frame at 65535 payload bytes, or 65539 bytes with the 4-byte
       header; a 10-byte payload makes a 14-byte frame. */
    uint16_t length;
    /* Payload storage owned by the record, released by free_packet on every path, including after
       a failed build or parse. */
    uint8_t *data;
    /* One offset serves both directions: field writers append here and field readers consume from
       here, each moving it forward. */
    uint64_t position;
    uint64_t capacity;
} ov_packet_t;

/* Text form of a status: its constant name; NULL for values outside the
 * enumeration. */
const char *ov_protocol_status_name(uint32_t status);
/* ov_service_status_name(2) and ov_protocol_status_name(2) give different names, since the two
   spaces overlap in number; the right one depends on where the value came from. A NULL result must
   be checked before use. */
const char *ov_service_status_name(uint32_t status);
/* Values of 3 and above lie outside the enumeration and give NULL. */
const char *ov_interface_type_name(uint32_t type);

/* Record management and buffers. free_packet also zeroes position and
 * capacity, so a released record is as good as a zero-filled one. A write
 * that would take the payload past 65535 bytes (what the header's length can
 * announce) fails with VALUE_OUT_OF_BOUNDS and writes nothing. */
ov_protocol_status_t init_packet(ov_packet_t *packet, uint16_t command, size_t capacity_hint);
/* Because a released record counts as zero-filled, it can go straight back into init_packet for
   the next frame. */
void free_packet(ov_packet_t *packet);
ov_protocol_status_t packet_reserve_space(ov_packet_t *packet, size_t n);
/* Worked limit: with 65534 payload bytes, a write of n = 2 would reach 65536, so it fails with
   VALUE_OUT_OF_BOUNDS and the payload stays at 65534 bytes; a write of n = 1 fits exactly. */
ov_protocol_status_t packet_write(ov_packet_t *packet, const void *source, size_t n);
ov_protocol_status_t packet_read(ov_packet_t *packet, void *destination, size_t n);
size_t buffer_write(void *destination, const void *source, size_t n);
ov_protocol_status_t packet_pack_data(uint8_t *destination, const ov_packet_t *packet,
                                      size_t destination_size);
ov_protocol_status_t to_buffer(const ov_packet_t *packet, uint8_t *destination,
                               size_t destination_size);
/* A record filled here falls under the same rule as a built one: free_packet on every path,
   whether or not a later parser succeeds. */
ov_protocol_status_t from_buffer(const uint8_t *source, size_t source_size, ov_packet_t *packet);

/* Field writers: append at position. write_bytes and write_utf8_string
 * check the whole field (count and bytes) before writing any of it. */
ov_protocol_status_t write_uint8_t(ov_packet_t *packet, uint32_t value);
ov_protocol_status_t write_uint16_t(ov_packet_t *packet, uint32_t value);
ov_protocol_status_t write_uint32_t(ov_packet_t *packet, uint32_t value);
/* Since count and bytes are checked together first, a rejected field leaves position and payload
   as they were, with no half-written field behind it. */
ov_protocol_status_t write_bytes(ov_packet_t *packet, const uint8_t *bytes, size_t n);
/* The text is taken up to its NUL; no count is passed, so its length comes from the string itself. */
ov_protocol_status_t write_utf8_string(ov_packet_t *packet, const char *text);
ov_protocol_status_t write_interface_id(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t write_eth_link_mode(ov_packet_t *packet, uint32_t link_mode);
ov_protocol_status_t write_tc10_command(ov_packet_t *packet, uint32_t command);

/* Field readers: consume from position. read_utf8_string needs a size of at
 * least 1 (0 gives BUFFER_TOO_SMALL). */
ov_protocol_status_t read_uint8_t(ov_packet_t *packet, uint8_t *value);
ov_protocol_status_t read_uint16_t(ov_packet_t *packet, uint16_t *value);
/* The void * destination accepts any object pointer, so the parsers with void * out-arguments can
   hand their storage through without a cast. */
ov_protocol_status_t read_uint64_t(ov_packet_t *packet, void *destination8);
ov_protocol_status_t read_bytes(ov_packet_t *packet, uint8_t *destination, size_t capacity,
                                size_t *out_count);
/* With the 128-byte destinations every caller uses, size is never 0, so the BUFFER_TOO_SMALL-on-0
   case is not reached from them. */
ov_protocol_status_t read_utf8_string(ov_packet_t *packet, char *destination, size_t size);
ov_protocol_status_t read_ov_status(ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t read_eth_link_mode(ov_packet_t *packet, uint32_t *link_mode);
/* The enum-valued readers store into uint32_t, the same width as ov_eth_interface_status_t's
   fields, so their results fit that record without conversion. */
ov_protocol_status_t read_interface_type(ov_packet_t *packet, uint32_t *type);
ov_protocol_status_t read_eth_link_state(ov_packet_t *packet, uint32_t *state);
ov_protocol_status_t read_tc10_state(ov_packet_t *packet, uint32_t *state);

/* Works on a counted range, so the bytes need no terminating NUL. */
bool is_valid_utf8(const uint8_t *bytes, size_t count);

/* Any request without fields. Always succeeds. */
ov_protocol_status_t pack_plain_command(ov_packet_t *packet, uint16_t command);

/* Get version: the same in every protocol version, no dispatch. */
ov_protocol_status_t pack_get_version_request(ov_packet_t *packet);
/* Takes no version argument, so it can run before the connection's version is known; what it
   yields is a uint16_t like OV_CURRENT_PROTOCOL_VERSION. */
ov_protocol_status_t unpack_get_version_response(ov_packet_t *packet, uint16_t *version);

/* Version-dispatched entry points (first argument the connection's protocol
 * version): version-1 messages refuse version 0 with NOT_IMPLEMENTED and
 * versions above OV_CURRENT_PROTOCOL_VERSION with UNFAMILIAR_PROTOCOL_VERSION;
 * version-2 messages also refuse version 1. A refused call leaves the record
 * untouched. Each hands over to the ov_prot_vN_ function of the same name.
 * The firmware parsers' chunk_size and result out-arguments are optional and
 * may be NULL. String destinations are 128 bytes in every caller. */

/* Protocol version 1 (kept unchanged by version 2). */
ov_protocol_status_t pack_device_get_name_request(uint32_t version, ov_packet_t *packet);
/* Dispatch example: versions 1 and 2 reach ov_prot_v1_unpack_device_get_name_response; 0 gives
   NOT_IMPLEMENTED and 3 gives UNFAMILIAR_PROTOCOL_VERSION. */
ov_protocol_status_t unpack_device_get_name_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
/* The ov_prot_v1_ functions take no version argument, so calling one directly passes none of the
   dispatcher's refusals. */
ov_protocol_status_t ov_prot_v1_pack_device_get_name_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_device_get_name_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_device_identify_request(uint32_t version, ov_packet_t *packet);
/* The returned code and *status are separate results: a SUCCESS return says only that the call
   worked, not what *status holds. */
ov_protocol_status_t unpack_device_identify_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v1_pack_device_identify_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_device_identify_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_get_firmware_ean_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_firmware_ean_response(uint32_t version, ov_packet_t *packet, void *ean8);
ov_protocol_status_t ov_prot_v1_pack_get_firmware_ean_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_firmware_ean_response(ov_packet_t *packet, void *ean8);

ov_protocol_status_t pack_get_feature_ean_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_feature_ean_response(uint32_t version, ov_packet_t *packet, void *ean8);
ov_protocol_status_t ov_prot_v1_pack_get_feature_ean_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_feature_ean_response(ov_packet_t *packet, void *ean8);

ov_protocol_status_t pack_get_ean_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_ean_response(uint32_t version, ov_packet_t *packet, void *ean8);
ov_protocol_status_t ov_prot_v1_pack_get_ean_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_ean_response(ov_packet_t *packet, void *ean8);

ov_protocol_status_t pack_get_serial_number_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_serial_number_response(uint32_t version, ov_packet_t *packet, void *serial8);
ov_protocol_status_t ov_prot_v1_pack_get_serial_number_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_serial_number_response(ov_packet_t *packet, void *serial8);

ov_protocol_status_t pack_get_firmware_version_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_firmware_version_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
ov_protocol_status_t ov_prot_v1_pack_get_firmware_version_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_firmware_version_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_get_manufacturing_date_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_manufacturing_date_response(uint32_t version, ov_packet_t *packet, void *seconds8);
ov_protocol_status_t ov_prot_v1_pack_get_manufacturing_date_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_manufacturing_date_response(ov_packet_t *packet, void *seconds8);

ov_protocol_status_t pack_get_bootloader_version_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_bootloader_version_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
ov_protocol_status_t ov_prot_v1_pack_get_bootloader_version_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_bootloader_version_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_get_pcb_revision_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_pcb_revision_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
ov_protocol_status_t ov_prot_v1_pack_get_pcb_revision_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_pcb_revision_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_get_num_interfaces_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_get_num_interfaces_response(uint32_t version, ov_packet_t *packet, uint16_t *count);
ov_protocol_status_t ov_prot_v1_pack_get_num_interfaces_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_get_num_interfaces_response(ov_packet_t *packet, uint16_t *count);

ov_protocol_status_t pack_interface_get_nickname_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t unpack_interface_get_nickname_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
ov_protocol_status_t ov_prot_v1_pack_interface_get_nickname_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v1_unpack_interface_get_nickname_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_interface_set_nickname_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id, const char *nickname);
ov_protocol_status_t unpack_interface_set_nickname_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v1_pack_interface_set_nickname_request(ov_packet_t *packet, uint64_t interface_id, const char *nickname);
ov_protocol_status_t ov_prot_v1_unpack_interface_set_nickname_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_get_interface_status_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
/* The result record is caller-owned and holds only integers, so nothing in it needs releasing
   afterwards. */
ov_protocol_status_t unpack_get_interface_status_response(uint32_t version, ov_packet_t *packet, ov_eth_interface_status_t *status);
ov_protocol_status_t ov_prot_v1_pack_get_interface_status_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v1_unpack_get_interface_status_response(ov_packet_t *packet, ov_eth_interface_status_t *status);

ov_protocol_status_t pack_interface_identify_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t unpack_interface_identify_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v1_pack_interface_identify_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v1_unpack_interface_identify_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_interface_get_supported_eth_configs_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t unpack_interface_get_supported_eth_configs_response(uint32_t version, ov_packet_t *packet, uint32_t *status, uint32_t *link_mode);
ov_protocol_status_t ov_prot_v1_pack_interface_get_supported_eth_configs_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v1_unpack_interface_get_supported_eth_configs_response(ov_packet_t *packet, uint32_t *status, uint32_t *link_mode);

ov_protocol_status_t pack_interface_set_eth_config_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id, uint32_t link_mode);
ov_protocol_status_t unpack_interface_set_eth_config_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v1_pack_interface_set_eth_config_request(ov_packet_t *packet, uint64_t interface_id, uint32_t link_mode);
ov_protocol_status_t ov_prot_v1_unpack_interface_set_eth_config_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_interface_get_eth_config_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t unpack_interface_get_eth_config_response(uint32_t version, ov_packet_t *packet, uint32_t *status, uint32_t *link_mode);
ov_protocol_status_t ov_prot_v1_pack_interface_get_eth_config_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v1_unpack_interface_get_eth_config_response(ov_packet_t *packet, uint32_t *status, uint32_t *link_mode);

/* Any image over 65535 bytes cannot fit one frame's payload, since the header's length field stops
   there. */
ov_protocol_status_t pack_firmware_update_start_request(uint32_t version, ov_packet_t *packet, uint8_t selector, size_t image_size);
ov_protocol_status_t unpack_firmware_update_start_response(uint32_t version, ov_packet_t *packet, uint64_t *chunk_size);
ov_protocol_status_t ov_prot_v1_pack_firmware_update_start_request(ov_packet_t *packet, uint8_t selector, size_t image_size);
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_start_response(ov_packet_t *packet, uint64_t *chunk_size);

/* Each chunk request's payload, the chunk bytes plus its other fields, must stay within 65535
   bytes; past that, the write fails with VALUE_OUT_OF_BOUNDS and writes nothing. */
ov_protocol_status_t pack_firmware_update_send_chunk_request(uint32_t version, ov_packet_t *packet, size_t chunk_index, const uint8_t *chunk, size_t chunk_length);
ov_protocol_status_t unpack_firmware_update_send_chunk_response(uint32_t version, ov_packet_t *packet, uint32_t *result);
ov_protocol_status_t ov_prot_v1_pack_firmware_update_send_chunk_request(ov_packet_t *packet, size_t chunk_index, const uint8_t *chunk, size_t chunk_length);
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_send_chunk_response(ov_packet_t *packet, uint32_t *result);

ov_protocol_status_t pack_firmware_update_finalize_request(uint32_t version, ov_packet_t *packet);
ov_protocol_status_t unpack_firmware_update_finalize_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v1_pack_firmware_update_finalize_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v1_unpack_firmware_update_finalize_response(ov_packet_t *packet, uint32_t *status);

/* Added by protocol version 2. */
ov_protocol_status_t pack_device_get_nickname_request(uint32_t version, ov_packet_t *packet);
/* Versions 0, 1 and anything above 2 are all refused here, so only version 2 reaches
   ov_prot_v2_unpack_device_get_nickname_response. */
ov_protocol_status_t unpack_device_get_nickname_response(uint32_t version, ov_packet_t *packet, char *destination, size_t size);
/* ov_prot_v2_ functions exist only for the four messages version 2 added; the version-1 messages
   have no v2 counterpart. */
ov_protocol_status_t ov_prot_v2_pack_device_get_nickname_request(ov_packet_t *packet);
ov_protocol_status_t ov_prot_v2_unpack_device_get_nickname_response(ov_packet_t *packet, char *destination, size_t size);

ov_protocol_status_t pack_device_set_nickname_request(uint32_t version, ov_packet_t *packet, const char *nickname);
ov_protocol_status_t unpack_device_set_nickname_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v2_pack_device_set_nickname_request(ov_packet_t *packet, const char *nickname);
ov_protocol_status_t ov_prot_v2_unpack_device_set_nickname_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_interface_send_tc10_command_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id, uint32_t command);
ov_protocol_status_t unpack_interface_send_tc10_command_response(uint32_t version, ov_packet_t *packet, uint32_t *status);
ov_protocol_status_t ov_prot_v2_pack_interface_send_tc10_command_request(ov_packet_t *packet, uint64_t interface_id, uint32_t command);
ov_protocol_status_t ov_prot_v2_unpack_interface_send_tc10_command_response(ov_packet_t *packet, uint32_t *status);

ov_protocol_status_t pack_interface_get_tc10_state_request(uint32_t version, ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t unpack_interface_get_tc10_state_response(uint32_t version, ov_packet_t *packet, uint32_t *status, uint32_t *state);
ov_protocol_status_t ov_prot_v2_pack_interface_get_tc10_state_request(ov_packet_t *packet, uint64_t interface_id);
ov_protocol_status_t ov_prot_v2_unpack_interface_get_tc10_state_response(ov_packet_t *packet, uint32_t *status, uint32_t *state);

#ifdef __cplusplus
}
#endif

#endif /* OV_PROTOCOL_H */
