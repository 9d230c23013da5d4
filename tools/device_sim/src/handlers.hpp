// The handler of each request code a device answers, by what it concerns:
// the device itself, one of its interfaces, a firmware update.
#pragma once

#include "handler_request.hpp"

namespace ov_device_sim {

// device_handlers.cpp
Reply get_version(Request &r);
Reply get_name(Request &r);
Reply get_nickname(Request &r);
Reply get_firmware_ean(Request &r);
Reply get_feature_ean(Request &r);
Reply get_ean(Request &r);
Reply get_serial_number(Request &r);
Reply get_firmware_version(Request &r);
Reply get_bootloader_version(Request &r);
Reply get_pcb_revision(Request &r);
Reply get_manufacturing_date(Request &r);
Reply get_num_interfaces(Request &r);
Reply set_nickname(Request &r);
Reply identify(Request &r);

// interface_handlers.cpp
Reply interface_get_nickname(Request &r);
Reply interface_set_nickname(Request &r);
Reply get_interface_status(Request &r);
Reply interface_identify(Request &r);
Reply interface_get_supported_eth_configs(Request &r);
Reply interface_get_eth_config(Request &r);
Reply interface_set_eth_config(Request &r);
Reply interface_send_tc10_command(Request &r);
Reply interface_get_tc10_state(Request &r);

// firmware_handlers.cpp
Reply firmware_update_start(Request &r);
Reply firmware_update_send_chunk(Request &r);
Reply firmware_update_finalize(Request &r);

}  // namespace ov_device_sim
