// The operation catalogue: names, request codes and the labels error texts
// carry.
#include "ov_sdk_client/operation.hpp"

#include <array>
#include <cstddef>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_sdk_client {
namespace {

using ov_sdk_protocol::MessageId;

// The operation's name and request code are its message's in the wire
// catalogue; only the label is the client's own.
constexpr OperationInfo row(MessageId id, std::string_view label) {
    // Being constexpr, row builds the whole table at compile time; the name and request code come
    // from the catalogue entry, so they cannot drift from the wire definitions.
    const ov_sdk_protocol::Message &message = ov_sdk_protocol::message(id);
    return {message.name, message.request, label};
}

// operation_info indexes this array by the Operation's numeric value, so the rows must stand in
// exactly the order of the enumerators; a new operation needs its row at its own position and a
// larger size.
constexpr std::array<OperationInfo, 26> kOperations{{
    row(MessageId::GetVersion, "ov_sdk_client::device::Device::update_protocol_version::{{closure}}"),
    row(MessageId::GetEan, "ov_sdk_client::device::Device::update_ean::{{closure}}"),
    row(MessageId::GetSerialNumber, "ov_sdk_client::device::Device::update_serial_number::{{closure}}"),
    row(MessageId::DeviceGetName, "ov_sdk_client::device::Device::get_name::{{closure}}"),
    row(MessageId::DeviceGetNickname, "ov_sdk_client::device::Device::get_nickname::{{closure}}"),
    row(MessageId::DeviceSetNickname, "ov_sdk_client::device::Device::set_nickname::{{closure}}"),
    row(MessageId::GetNumInterfaces, "ov_sdk_client::device::Device::get_interfaces::{{closure}}"),
    row(MessageId::GetFeatureEan, "ov_sdk_client::device::Device::get_feature_ean::{{closure}}"),
    row(MessageId::GetFirmwareEan, "ov_sdk_client::device::Device::get_firmware_ean::{{closure}}"),
    row(MessageId::GetPcbRevision, "ov_sdk_client::device::Device::get_pcb_revision::{{closure}}"),
    row(MessageId::GetFirmwareVersion, "ov_sdk_client::device::Device::get_firmware_version::{{closure}}"),
    row(MessageId::GetBootloaderVersion,
     "ov_sdk_client::device::Device::get_bootloader_version::{{closure}}"),
    row(MessageId::GetManufacturingDate,
     "ov_sdk_client::device::Device::get_manufacturing_date::{{closure}}"),
    row(MessageId::DeviceIdentify, "ov_sdk_client::device::Device::identify::{{closure}}"),
    row(MessageId::GetInterfaceStatus, "ov_sdk_client::interface::Interface::get_status::{{closure}}"),
    row(MessageId::InterfaceGetNickname, "ov_sdk_client::interface::Interface::get_nickname::{{closure}}"),
    row(MessageId::InterfaceSetNickname, "ov_sdk_client::interface::Interface::set_nickname::{{closure}}"),
    row(MessageId::InterfaceGetEthConfig,
     "ov_sdk_client::interface::Interface::get_eth_config::{{closure}}"),
    row(MessageId::InterfaceSetEthConfig,
     "ov_sdk_client::interface::Interface::set_eth_config::{{closure}}"),
    row(MessageId::InterfaceGetSupportedEthConfigs,
     "ov_sdk_client::interface::Interface::get_supported_eth_configs::{{closure}}"),
    row(MessageId::InterfaceGetTc10State,
     "ov_sdk_client::interface::Interface::get_tc10_state::{{closure}}"),
    row(MessageId::InterfaceSendTc10Command,
     "ov_sdk_client::interface::Interface::send_tc10_command::{{closure}}"),
    row(MessageId::InterfaceIdentify, "ov_sdk_client::interface::Interface::identify::{{closure}}"),
    // The update's three steps have always shared one label.
    row(MessageId::FirmwareUpdateStart,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"),
    row(MessageId::FirmwareUpdateSendChunk,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"),
    row(MessageId::FirmwareUpdateFinalize,
     "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}"),
}};

// This ties the size to FirmwareUpdateFinalize being the last enumerator, value 25 for 26 rows;
// two rows swapped in place would still pass.
static_assert(kOperations.size() == static_cast<std::size_t>(Operation::FirmwareUpdateFinalize) + 1);

}  // namespace

// The operation must be one of the declared enumerators, since its value is used as the index
// unchecked.
const OperationInfo &operation_info(Operation operation) {
    return kOperations[static_cast<std::size_t>(operation)];
}

// is_response is optional and, when given, is set before any lookup, even for codes the catalogue
// lacks: the error-response code and even codes count as responses, so 4 gives true and 5 false.
std::optional<std::string_view> command_name(std::uint16_t command, bool *is_response) {
    if (is_response) *is_response = command == kErrorResponseCommand || command % 2 == 0;
    // Handled before the catalogue lookup, so this code always gets its fixed name; any other code
    // without a catalogue entry yields nullopt.
    if (command == kErrorResponseCommand) return "error response";
    if (const ov_sdk_protocol::Message *message = ov_sdk_protocol::find_message(command)) return message->name;
    return std::nullopt;
}

}  // namespace ov_sdk_client
