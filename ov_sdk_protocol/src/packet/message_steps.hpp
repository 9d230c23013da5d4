// The command code catalogue and the steps shared by the request builders
// and response parsers of every protocol version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ov_protocol.h"

namespace ov_msg {

// Request codes; each response code is its request code + 1.
enum Code : std::uint16_t {
    get_version = 1,
    device_get_name = 3,
    device_set_nickname = 5,
    device_identify = 7,
    get_firmware_ean = 9,
    get_feature_ean = 11,
    get_num_interfaces = 13,
    interface_get_nickname = 15,
    interface_set_nickname = 17,
    get_interface_status = 19,
    interface_identify = 21,
    interface_get_supported_eth_configs = 23,
    interface_set_eth_config = 25,
    interface_get_eth_config = 27,
    get_serial_number = 29,
    get_firmware_version = 33,
    get_bootloader_version = 37,
    get_ean = 39,
    get_pcb_revision = 41,
    firmware_update_start = 49,
    firmware_update_send_chunk = 51,
    firmware_update_finalize = 53,
    get_manufacturing_date = 69,
    interface_send_tc10_command = 77,
    interface_get_tc10_state = 79,
    device_get_nickname = 81,
};

// Bytes of the u16 interface id that opens every interface request.
inline constexpr std::size_t interface_id_size = 2;

// The response kind check: 10 for the error response code, 9 for any code
// other than the response to `request`.
ov_protocol_status_t expect_response(const ov_packet_t *packet, Code request);

// init_packet with room for the interface id, then the id.
ov_protocol_status_t build_interface_request(ov_packet_t *packet, Code request,
                                             std::uint64_t interface_id,
                                             std::size_t capacity_hint = interface_id_size);

// Parsers of responses that consist of one field.
ov_protocol_status_t parse_service_status(ov_packet_t *packet, Code request, std::uint32_t *status);
ov_protocol_status_t parse_u64(ov_packet_t *packet, Code request, void *destination8);
ov_protocol_status_t parse_string(ov_packet_t *packet, Code request, char *destination,
                                  std::size_t size);

// A service status then a link-mode bit set; an unreadable status counts as
// a malformed response (9).
ov_protocol_status_t parse_status_and_link_mode(ov_packet_t *packet, Code request,
                                                std::uint32_t *status, std::uint32_t *link_mode);

}  // namespace ov_msg
