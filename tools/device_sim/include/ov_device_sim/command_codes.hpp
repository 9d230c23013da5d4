// Request codes a simulated device answers, named for fault tables and
// request-log checks. The answer to a request carries the request code + 1.
#pragma once

#include <cstdint>

namespace ov_device_sim::command {

inline constexpr std::uint16_t get_version = 1;
inline constexpr std::uint16_t device_get_name = 3;
inline constexpr std::uint16_t device_set_nickname = 5;
inline constexpr std::uint16_t device_identify = 7;
inline constexpr std::uint16_t get_firmware_ean = 9;
inline constexpr std::uint16_t get_feature_ean = 11;
inline constexpr std::uint16_t get_num_interfaces = 13;
inline constexpr std::uint16_t interface_get_nickname = 15;
inline constexpr std::uint16_t interface_set_nickname = 17;
inline constexpr std::uint16_t get_interface_status = 19;
inline constexpr std::uint16_t interface_identify = 21;
inline constexpr std::uint16_t interface_get_supported_eth_configs = 23;
inline constexpr std::uint16_t interface_set_eth_config = 25;
inline constexpr std::uint16_t interface_get_eth_config = 27;
inline constexpr std::uint16_t get_serial_number = 29;
inline constexpr std::uint16_t get_firmware_version = 33;
inline constexpr std::uint16_t get_bootloader_version = 37;
inline constexpr std::uint16_t get_ean = 39;
inline constexpr std::uint16_t get_pcb_revision = 41;
inline constexpr std::uint16_t firmware_update_start = 49;
inline constexpr std::uint16_t firmware_update_send_chunk = 51;
inline constexpr std::uint16_t firmware_update_finalize = 53;
inline constexpr std::uint16_t get_manufacturing_date = 69;
inline constexpr std::uint16_t interface_send_tc10_command = 77;
inline constexpr std::uint16_t interface_get_tc10_state = 79;
inline constexpr std::uint16_t device_get_nickname = 81;

// The code a device answers with when it cannot serve a request.
inline constexpr std::uint16_t error_response = 0xBAAD;

}  // namespace ov_device_sim::command
