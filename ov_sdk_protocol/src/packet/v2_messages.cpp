// Builders and parsers of the messages protocol version 2 adds: the device
// nickname and the TC10 sleep/wake command and state of an interface.
#include "message_steps.hpp"

using ov_msg::Code;

namespace {

// u16 interface id and u8 command.
constexpr size_t tc10_command_fields_size = 3;

}  // namespace

extern "C" {

// Same argument-less pattern as the version-1 device requests, but under a code that exists only
// from version 2.
ov_protocol_status_t ov_prot_v2_pack_device_get_nickname_request(ov_packet_t *packet) {
    return pack_plain_command(packet, Code::device_get_nickname);
}
ov_protocol_status_t ov_prot_v2_unpack_device_get_nickname_response(ov_packet_t *packet,
                                                                    char *destination,
                                                                    size_t size) {
    return ov_msg::parse_string(packet, Code::device_get_nickname, destination, size);
}

// Unlike the interface nickname builder, no room is reserved: the payload size starts at 0 and the
// text is appended directly, so the result is whatever write_utf8_string reports.
ov_protocol_status_t ov_prot_v2_pack_device_set_nickname_request(ov_packet_t *packet,
                                                                 const char *nickname) {
    init_packet(packet, Code::device_set_nickname, 0);
    return write_utf8_string(packet, nickname);
}
ov_protocol_status_t ov_prot_v2_unpack_device_set_nickname_response(ov_packet_t *packet,
                                                                    uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::device_set_nickname, status);
}

ov_protocol_status_t ov_prot_v2_pack_interface_send_tc10_command_request(ov_packet_t *packet,
                                                                         uint64_t interface_id,
                                                                         uint32_t command) {
    // Three bytes are reserved for the id and command. Unlike set_eth_config, an id failure here
    // is returned with the builder's own status instead of being turned into a protocol error.
    const ov_protocol_status_t id = ov_msg::build_interface_request(
        packet, Code::interface_send_tc10_command, interface_id, tc10_command_fields_size);
    if (id != OV_PROTOCOL_STATUS_SUCCESS) {
        return id;
    }
    // The command is written after the id, in the order the reserved size is laid out for.
    return write_tc10_command(packet, command);
}
ov_protocol_status_t ov_prot_v2_unpack_interface_send_tc10_command_response(ov_packet_t *packet,
                                                                            uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::interface_send_tc10_command, status);
}

ov_protocol_status_t ov_prot_v2_pack_interface_get_tc10_state_request(ov_packet_t *packet,
                                                                      uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::interface_get_tc10_state, interface_id);
}
// The service status is parsed first, and the state only if that parse succeeded, so a failed
// first step leaves *state untouched. Only the parse result is tested here, not the value reported
// in *status, so the state is read whatever status the device gave.
ov_protocol_status_t ov_prot_v2_unpack_interface_get_tc10_state_response(ov_packet_t *packet,
                                                                         uint32_t *status,
                                                                         uint32_t *state) {
    const ov_protocol_status_t read =
        ov_msg::parse_service_status(packet, Code::interface_get_tc10_state, status);
    if (read != OV_PROTOCOL_STATUS_SUCCESS) {
        return read;
    }
    return read_tc10_state(packet, state);
}

}  // extern "C"
