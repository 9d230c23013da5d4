// The simulator's handler table: one row per request code a device answers,
// with the protocol version it needs and the handler that answers it. Its
// codes are written apart from the wire catalogue on purpose (see
// command_codes.hpp), and a test compares the two row by row.
#pragma once

#include <array>
#include <cstdint>

#include "handlers.hpp"
#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {

using Handler = Reply (*)(Request &);

struct HandlerRow {
    std::uint16_t command;
    std::uint16_t min_version;
    Handler handler;
};

inline constexpr std::array<HandlerRow, 26> kHandlers{{
    {command::kGetVersion, 0, get_version},
    {command::kDeviceGetName, 0, get_name},
    {command::kDeviceSetNickname, 2, set_nickname},
    {command::kDeviceIdentify, 0, identify},
    {command::kGetFirmwareEan, 0, get_firmware_ean},
    {command::kGetFeatureEan, 0, get_feature_ean},
    {command::kGetNumInterfaces, 0, get_num_interfaces},
    {command::kInterfaceGetNickname, 0, interface_get_nickname},
    {command::kInterfaceSetNickname, 0, interface_set_nickname},
    {command::kGetInterfaceStatus, 0, get_interface_status},
    {command::kInterfaceIdentify, 0, interface_identify},
    {command::kInterfaceGetSupportedEthConfigs, 0, interface_get_supported_eth_configs},
    {command::kInterfaceSetEthConfig, 0, interface_set_eth_config},
    {command::kInterfaceGetEthConfig, 0, interface_get_eth_config},
    {command::kGetSerialNumber, 0, get_serial_number},
    {command::kGetFirmwareVersion, 0, get_firmware_version},
    {command::kGetBootloaderVersion, 0, get_bootloader_version},
    {command::kGetEan, 0, get_ean},
    {command::kGetPcbRevision, 0, get_pcb_revision},
    {command::kFirmwareUpdateStart, 0, firmware_update_start},
    {command::kFirmwareUpdateSendChunk, 0, firmware_update_send_chunk},
    {command::kFirmwareUpdateFinalize, 0, firmware_update_finalize},
    {command::kGetManufacturingDate, 0, get_manufacturing_date},
    {command::kInterfaceSendTc10Command, 2, interface_send_tc10_command},
    {command::kInterfaceGetTc10State, 2, interface_get_tc10_state},
    {command::kDeviceGetNickname, 2, get_nickname},
}};

}  // namespace ov_device_sim
