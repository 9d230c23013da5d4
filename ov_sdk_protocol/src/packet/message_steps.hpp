// Request codes and the steps shared by the request builders
// and response parsers of every protocol version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ov_protocol.h"
#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_msg {

// The packet layer's names for the catalogue's request codes; each
// response code is its request code + 1.
using ov_sdk_protocol::MessageId;
using ov_sdk_protocol::request_code;

enum Code : std::uint16_t {
    get_version = request_code(MessageId::GetVersion),
    device_get_name = request_code(MessageId::DeviceGetName),
    device_set_nickname = request_code(MessageId::DeviceSetNickname),
    device_identify = request_code(MessageId::DeviceIdentify),
    get_firmware_ean = request_code(MessageId::GetFirmwareEan),
    get_feature_ean = request_code(MessageId::GetFeatureEan),
    get_num_interfaces = request_code(MessageId::GetNumInterfaces),
    interface_get_nickname = request_code(MessageId::InterfaceGetNickname),
    interface_set_nickname = request_code(MessageId::InterfaceSetNickname),
    get_interface_status = request_code(MessageId::GetInterfaceStatus),
    interface_identify = request_code(MessageId::InterfaceIdentify),
    interface_get_supported_eth_configs = request_code(MessageId::InterfaceGetSupportedEthConfigs),
    interface_set_eth_config = request_code(MessageId::InterfaceSetEthConfig),
    interface_get_eth_config = request_code(MessageId::InterfaceGetEthConfig),
    get_serial_number = request_code(MessageId::GetSerialNumber),
    get_firmware_version = request_code(MessageId::GetFirmwareVersion),
    get_bootloader_version = request_code(MessageId::GetBootloaderVersion),
    get_ean = request_code(MessageId::GetEan),
    get_pcb_revision = request_code(MessageId::GetPcbRevision),
    firmware_update_start = request_code(MessageId::FirmwareUpdateStart),
    firmware_update_send_chunk = request_code(MessageId::FirmwareUpdateSendChunk),
    firmware_update_finalize = request_code(MessageId::FirmwareUpdateFinalize),
    get_manufacturing_date = request_code(MessageId::GetManufacturingDate),
    interface_send_tc10_command = request_code(MessageId::InterfaceSendTc10Command),
    interface_get_tc10_state = request_code(MessageId::InterfaceGetTc10State),
    device_get_nickname = request_code(MessageId::DeviceGetNickname),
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
