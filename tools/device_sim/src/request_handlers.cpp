// Each request code's answer, through the handler table. Handlers parse with
// the packet layer's readers and build with Answer.
#include "request_handlers.hpp"

#include <algorithm>

#include "handler_table.hpp"
#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {
namespace {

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
    auto row = std::ranges::find(kHandlers, command, &HandlerRow::command);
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
