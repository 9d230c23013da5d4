// Each request code's answer, as a table of handlers over the device state.
// Handlers parse with the packet layer's readers and build with Answer.
#include "request_handlers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "frame.hpp"
#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {
namespace {

constexpr std::uint16_t status_success = OV_SERVICE_STATUS_SUCCESS;
constexpr std::uint16_t status_invalid_utf8 = OV_SERVICE_STATUS_INVALID_UTF8;
constexpr std::uint16_t status_invalid_argument = OV_SERVICE_STATUS_INVALID_ARGUMENT;
constexpr std::uint16_t status_invalid_interface = OV_SERVICE_STATUS_INVALID_INTERFACE;

struct Request {
    DeviceState &state;
    ov_packet_t *packet;
    std::uint16_t code;   // the answer's command code
    std::uint16_t status; // service status to answer, for the commands that carry one
    const std::optional<Fault> &fault;
    std::chrono::milliseconds latency{0}; // set by handlers that write flash
};

using Reply = std::optional<AnswerBytes>;
using Handler = Reply (*)(Request &);

struct Row {
    std::uint16_t command;
    std::uint16_t min_version;
    Handler handler;
};

std::optional<std::uint16_t> read_u16(Request &request) {
    std::uint16_t value = 0;
    if (read_uint16_t(request.packet, &value) != OV_PROTOCOL_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> read_u8(Request &request) {
    std::uint8_t value = 0;
    if (read_uint8_t(request.packet, &value) != OV_PROTOCOL_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> read_u32(Request &request) {
    std::uint8_t bytes[4];
    if (packet_read(request.packet, bytes, sizeof bytes) != OV_PROTOCOL_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A text field of a request: nullopt when the payload is cut short; invalid
// UTF-8 is reported through `valid`.
std::optional<std::string> read_text(Request &request, bool &valid) {
    const std::uint64_t start = request.packet->position;
    std::vector<char> text(request.packet->length + 1u);
    ov_protocol_status_t status = read_utf8_string(request.packet, text.data(), text.size());
    valid = status == OV_PROTOCOL_STATUS_SUCCESS;
    if (!valid && status != OV_PROTOCOL_STATUS_INVALID_UTF8_STRING) {
        return std::nullopt;
    }
    // Counted from the bytes consumed, so that a NUL inside the text stays.
    const auto count = static_cast<std::size_t>(request.packet->position - start - 2);
    return std::string(text.data(), count);
}

// Interface addressed by the request: the interface, or nullptr for an id
// the device does not have. nullopt when the id itself is missing.
std::optional<InterfaceSpec *> read_interface(Request &request, std::size_t *index = nullptr) {
    auto id = read_u16(request);
    if (!id) {
        return std::nullopt;
    }
    auto &interfaces = request.state.spec.interfaces;
    if (*id >= interfaces.size()) {
        return static_cast<InterfaceSpec *>(nullptr);
    }
    if (index != nullptr) {
        *index = *id;
    }
    return &interfaces[*id];
}

Reply status_only(Request &request, std::uint16_t status) {
    return Answer(request.code).u16(status).take();
}

Reply get_version(Request &r) { return Answer(r.code).u16(r.state.spec.protocol_version).take(); }
Reply get_name(Request &r) { return Answer(r.code).text(r.state.spec.name).take(); }
Reply get_nickname(Request &r) { return Answer(r.code).text(r.state.spec.nickname).take(); }
Reply get_firmware_ean(Request &r) { return Answer(r.code).u64(r.state.spec.firmware_ean).take(); }
Reply get_feature_ean(Request &r) { return Answer(r.code).u64(r.state.spec.feature_ean).take(); }
Reply get_ean(Request &r) { return Answer(r.code).u64(r.state.spec.ean).take(); }
Reply get_serial_number(Request &r) { return Answer(r.code).u64(r.state.spec.serial_number).take(); }
Reply get_firmware_version(Request &r) { return Answer(r.code).text(r.state.spec.firmware_version).take(); }
Reply get_bootloader_version(Request &r) { return Answer(r.code).text(r.state.spec.bootloader_version).take(); }
Reply get_pcb_revision(Request &r) { return Answer(r.code).text(r.state.spec.pcb_revision).take(); }
Reply get_manufacturing_date(Request &r) { return Answer(r.code).u64(r.state.spec.manufacturing_date).take(); }

Reply get_num_interfaces(Request &r) {
    return Answer(r.code).u16(static_cast<std::uint32_t>(r.state.spec.interfaces.size())).take();
}

Reply set_nickname(Request &r) {
    bool valid = false;
    auto text = read_text(r, valid);
    if (!text) {
        return std::nullopt;
    }
    std::uint16_t status = valid ? r.status : status_invalid_utf8;
    if (status == status_success) {
        r.state.spec.nickname = std::move(*text);
    }
    return status_only(r, status);
}

Reply identify(Request &r) {
    if (r.status == status_success) {
        ++r.state.activity.identify_count;
    }
    return status_only(r, r.status);
}

Reply interface_get_nickname(Request &r) {
    auto interface = read_interface(r);
    if (!interface || *interface == nullptr) {
        return std::nullopt;
    }
    return Answer(r.code).text((*interface)->nickname).take();
}

Reply interface_set_nickname(Request &r) {
    auto interface = read_interface(r);
    bool valid = false;
    auto text = interface ? read_text(r, valid) : std::nullopt;
    if (!text) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface
                           : !valid             ? status_invalid_utf8
                                                : r.status;
    if (status == status_success) {
        (*interface)->nickname = std::move(*text);
    }
    return status_only(r, status);
}

Reply get_interface_status(Request &r) {
    auto interface = read_interface(r);
    if (!interface || *interface == nullptr) {
        return std::nullopt;
    }
    const InterfaceSpec &i = **interface;
    return Answer(r.code).u8(i.type).u8(0).u16(i.link_mode).u8(i.link_state).take();
}

Reply interface_identify(Request &r) {
    std::size_t index = 0;
    auto interface = read_interface(r, &index);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface : r.status;
    if (status == status_success) {
        ++r.state.activity.interface_identify_count[index];
    }
    return status_only(r, status);
}

// Status and a link-mode bit set: the supported or the configured modes.
template <std::uint16_t InterfaceSpec::*Mode>
Reply interface_link_modes(Request &r) {
    auto interface = read_interface(r);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface : r.status;
    std::uint16_t mode = status == status_success ? (*interface)->*Mode : 0;
    return Answer(r.code).u16(status).u16(mode).take();
}

Reply interface_set_eth_config(Request &r) {
    auto interface = read_interface(r);
    auto mode = interface ? read_u16(r) : std::nullopt;
    if (!mode) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface : r.status;
    if (status == status_success) {
        (*interface)->configured_link_mode = *mode;
    }
    return status_only(r, status);
}

// TC10 commands: 0 sleep, 1 wake; the state they lead to: 1 sleep, 0 normal.
Reply interface_send_tc10_command(Request &r) {
    auto interface = read_interface(r);
    auto command = interface ? read_u8(r) : std::nullopt;
    if (!command) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface
                           : *command > 1       ? status_invalid_argument
                                                : r.status;
    if (status == status_success) {
        (*interface)->tc10_state = *command == 0 ? 1 : 0;
    }
    return status_only(r, status);
}

Reply interface_get_tc10_state(Request &r) {
    auto interface = read_interface(r);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? status_invalid_interface : r.status;
    std::uint8_t state = status == status_success ? (*interface)->tc10_state : 0;
    return Answer(r.code).u16(status).u8(state).take();
}

Reply firmware_update_start(Request &r) {
    auto selector = read_u8(r);
    auto size = selector ? read_u32(r) : std::nullopt;
    if (!size) {
        return std::nullopt;
    }
    FirmwareState &firmware = r.state.activity.firmware;
    ++firmware.start_count;
    firmware.in_progress = true;
    firmware.announced_size = *size;
    firmware.chunks_accepted = 0;
    firmware.image.clear();
    return Answer(r.code).u16(r.state.spec.chunk_size).take();
}

Reply firmware_update_send_chunk(Request &r) {
    auto index = read_u16(r);
    if (!index) {
        return std::nullopt;
    }
    auto count = read_u16(r);
    const ov_packet_t &packet = *r.packet;
    if (!count || packet.length - packet.position < *count) {
        return std::nullopt;
    }
    FirmwareState &firmware = r.state.activity.firmware;
    std::uint16_t result = 0;
    if (r.fault && r.fault->kind == FaultKind::RejectChunk) {
        result = r.fault->status == 0 ? 1 : r.fault->status;
    } else if (!firmware.in_progress || *index != firmware.chunks_accepted ||
               firmware.image.size() + *count > firmware.announced_size) {
        // Chunks are taken only in order and only as far as the announced size.
        result = 1;
    }
    if (result == 0) {
        const std::uint8_t *bytes = packet.data + packet.position;
        firmware.image.insert(firmware.image.end(), bytes, bytes + *count);
        ++firmware.chunks_accepted;
        r.latency = std::chrono::milliseconds(r.state.spec.chunk_latency_ms);
    }
    return Answer(r.code).u16(result).take();
}

std::string output_path(const DeviceSpec &spec) {
    std::string path = spec.firmware_output;
    if (auto at = path.find(serial_placeholder); at != std::string::npos) {
        path.replace(at, serial_placeholder.size(), fmt::format("{:07}", spec.serial_number));
    }
    return path;
}

std::string write_image(const std::string &path, const std::vector<std::uint8_t> &image) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return fmt::format("cannot open {}", path);
    }
    bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    bool closed = std::fclose(file) == 0;
    return written && closed ? std::string{} : fmt::format("cannot write {}", path);
}

Reply firmware_update_finalize(Request &r) {
    FirmwareState &firmware = r.state.activity.firmware;
    ++firmware.finalize_count;
    firmware.in_progress = false;
    if (!r.state.spec.firmware_output.empty()) {
        firmware.output_error = write_image(output_path(r.state.spec), firmware.image);
    }
    r.latency = std::chrono::milliseconds(r.state.spec.finalize_latency_ms);
    return status_only(r, r.status);
}

constexpr std::array<Row, 26> rows{{
    {command::get_version, 0, get_version},
    {command::device_get_name, 0, get_name},
    {command::device_set_nickname, 2, set_nickname},
    {command::device_identify, 0, identify},
    {command::get_firmware_ean, 0, get_firmware_ean},
    {command::get_feature_ean, 0, get_feature_ean},
    {command::get_num_interfaces, 0, get_num_interfaces},
    {command::interface_get_nickname, 0, interface_get_nickname},
    {command::interface_set_nickname, 0, interface_set_nickname},
    {command::get_interface_status, 0, get_interface_status},
    {command::interface_identify, 0, interface_identify},
    {command::interface_get_supported_eth_configs, 0, interface_link_modes<&InterfaceSpec::supported_link_mode>},
    {command::interface_set_eth_config, 0, interface_set_eth_config},
    {command::interface_get_eth_config, 0, interface_link_modes<&InterfaceSpec::configured_link_mode>},
    {command::get_serial_number, 0, get_serial_number},
    {command::get_firmware_version, 0, get_firmware_version},
    {command::get_bootloader_version, 0, get_bootloader_version},
    {command::get_ean, 0, get_ean},
    {command::get_pcb_revision, 0, get_pcb_revision},
    {command::firmware_update_start, 0, firmware_update_start},
    {command::firmware_update_send_chunk, 0, firmware_update_send_chunk},
    {command::firmware_update_finalize, 0, firmware_update_finalize},
    {command::get_manufacturing_date, 0, get_manufacturing_date},
    {command::interface_send_tc10_command, 2, interface_send_tc10_command},
    {command::interface_get_tc10_state, 2, interface_get_tc10_state},
    {command::device_get_nickname, 2, get_nickname},
}};

std::uint16_t status_to_answer(const DeviceState &state, std::uint16_t command,
                               const std::optional<Fault> &fault) {
    if (fault && fault->kind == FaultKind::Status) {
        return fault->status;
    }
    if (command == command::firmware_update_finalize) {
        return state.spec.finalize_status;
    }
    auto configured = state.spec.service_status.find(command);
    return configured == state.spec.service_status.end() ? std::uint16_t{0} : configured->second;
}

AnswerBytes error_answer() { return {command::error_response, {}}; }

} // namespace

Served answer_request(DeviceState &state, std::uint16_t command, std::span<const std::uint8_t> frame,
                      const std::optional<Fault> &fault) {
    auto row = std::ranges::find(rows, command, &Row::command);
    if (row == rows.end() || state.spec.protocol_version < row->min_version) {
        return {error_answer()};
    }
    state.activity.interface_identify_count.resize(state.spec.interfaces.size());
    // The handlers read the payload where it was received: the packet record
    // borrows the frame's bytes, which the reading functions neither change
    // nor free, and a firmware chunk costs no allocation and no copy here.
    ov_packet_t packet{};
    packet.command = command;
    packet.length = static_cast<std::uint16_t>(frame.size() - header_size);
    packet.data = const_cast<std::uint8_t *>(frame.data() + header_size);
    packet.capacity = packet.length;
    Request request{state, &packet, static_cast<std::uint16_t>(command + 1),
                    status_to_answer(state, command, fault), fault};
    Reply reply = row->handler(request);
    if (!reply) {
        return {error_answer()};
    }
    return {std::move(*reply), request.latency};
}

} // namespace ov_device_sim
