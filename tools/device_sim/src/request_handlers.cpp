// Each request code's answer, as a table of handlers over the device state
// with the protocol version each needs. Handlers parse with the packet
// layer's readers and build with Answer.
#include "request_handlers.hpp"

#include <algorithm>
#include <array>

#include "handlers.hpp"
#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {
namespace {

using Handler = Reply (*)(Request &);

struct Row {
    std::uint16_t command;
    std::uint16_t min_version;
    Handler handler;
};

constexpr std::array<Row, 26> kHandlers{{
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

std::uint16_t status_to_answer(const DeviceState &state, std::uint16_t command,
                               const std::optional<Fault> &fault) {
    if (fault && fault->kind == FaultKind::Status) {
        return fault->status;
    }
    if (command == command::kFirmwareUpdateFinalize) {
        return state.spec.finalize_status;
    }
    auto configured = state.spec.service_status.find(command);
    return configured == state.spec.service_status.end() ? std::uint16_t{0} : configured->second;
}

AnswerBytes error_answer() { return {command::kErrorResponse, {}}; }

}  // namespace

Served answer_request(DeviceState &state, std::uint16_t command, std::span<const std::uint8_t> frame,
                      const std::optional<Fault> &fault) {
    auto row = std::ranges::find(kHandlers, command, &Row::command);
    if (row == kHandlers.end() || state.spec.protocol_version < row->min_version) {
        return {error_answer()};
    }
    state.activity.interface_identify_count.resize(state.spec.interfaces.size());
    // The handlers read the payload where it was received: the packet record
    // borrows the frame's bytes, which the reading functions neither change
    // nor free, and a firmware chunk costs no allocation and no copy here.
    ov_packet_t packet{};
    packet.command = command;
    packet.length = static_cast<std::uint16_t>(frame.size() - kHeaderSize);
    packet.data = const_cast<std::uint8_t *>(frame.data() + kHeaderSize);
    packet.capacity = packet.length;
    Request request{state, &packet, static_cast<std::uint16_t>(command + 1),
                    status_to_answer(state, command, fault), fault};
    Reply reply = row->handler(request);
    if (!reply) {
        return {error_answer()};
    }
    return {std::move(*reply), request.latency};
}

}  // namespace ov_device_sim
