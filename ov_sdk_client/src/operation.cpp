// The operation catalogue: names, request codes and the labels error texts
// carry.
#include "ov_sdk_client/operation.hpp"

#include <array>
#include <cstddef>

namespace ov_sdk_client {
namespace {

constexpr std::array<OperationInfo, 26> kOperations{{
    {"get-version", 1, "ov_sdk_client::device::Device::update_protocol_version::{{closure}}"},
    {"get-ean", 39, "ov_sdk_client::device::Device::update_ean::{{closure}}"},
    {"get-serial-number", 29, "ov_sdk_client::device::Device::update_serial_number::{{closure}}"},
    {"get-name", 3, "ov_sdk_client::device::Device::get_name::{{closure}}"},
    {"get-nickname", 81, "ov_sdk_client::device::Device::get_nickname::{{closure}}"},
    {"set-nickname", 5, "ov_sdk_client::device::Device::set_nickname::{{closure}}"},
    {"get-num-interfaces", 13, "ov_sdk_client::device::Device::get_interfaces::{{closure}}"},
    {"get-feature-ean", 11, "ov_sdk_client::device::Device::get_feature_ean::{{closure}}"},
    {"get-firmware-ean", 9, "ov_sdk_client::device::Device::get_firmware_ean::{{closure}}"},
    {"get-pcb-revision", 41, "ov_sdk_client::device::Device::get_pcb_revision::{{closure}}"},
    {"get-firmware-version", 33, "ov_sdk_client::device::Device::get_firmware_version::{{closure}}"},
    {"get-bootloader-version", 37,
     "ov_sdk_client::device::Device::get_bootloader_version::{{closure}}"},
    {"get-manufacturing-date", 69,
     "ov_sdk_client::device::Device::get_manufacturing_date::{{closure}}"},
    {"identify", 7, "ov_sdk_client::device::Device::identify::{{closure}}"},
    {"interface-get-status", 19, "ov_sdk_client::interface::Interface::get_status::{{closure}}"},
    {"interface-get-nickname", 15, "ov_sdk_client::interface::Interface::get_nickname::{{closure}}"},
    {"interface-set-nickname", 17, "ov_sdk_client::interface::Interface::set_nickname::{{closure}}"},
    {"interface-get-eth-config", 27,
     "ov_sdk_client::interface::Interface::get_eth_config::{{closure}}"},
    {"interface-set-eth-config", 25,
     "ov_sdk_client::interface::Interface::set_eth_config::{{closure}}"},
    {"interface-get-supported-eth-configs", 23,
     "ov_sdk_client::interface::Interface::get_supported_eth_configs::{{closure}}"},
    {"interface-get-tc10-state", 79,
     "ov_sdk_client::interface::Interface::get_tc10_state::{{closure}}"},
    {"interface-send-tc10-command", 77,
     "ov_sdk_client::interface::Interface::send_tc10_command::{{closure}}"},
    {"interface-identify", 21, "ov_sdk_client::interface::Interface::identify::{{closure}}"},
    // The update's three steps have always shared one label.
    {"firmware-update-start", 49,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"},
    {"firmware-update-send-chunk", 51,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"},
    {"firmware-update-finalize", 53,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"},
}};

static_assert(kOperations.size() == static_cast<std::size_t>(Operation::FirmwareUpdateFinalize) + 1);

}  // namespace

const OperationInfo &operation_info(Operation operation) {
    return kOperations[static_cast<std::size_t>(operation)];
}

std::optional<std::string_view> command_name(std::uint16_t command, bool *is_response) {
    if (is_response) *is_response = command == kErrorResponseCommand || command % 2 == 0;
    if (command == kErrorResponseCommand) return "error response";
    for (const OperationInfo &info : kOperations)
        if (info.command == command || info.command + 1 == command) return info.name;
    return std::nullopt;
}

}  // namespace ov_sdk_client
