// Version-1 builders and parsers of the interface messages: nickname,
// status, identify and the Ethernet configuration.
#include "message_steps.hpp"

using ov_msg::Code;

extern "C" {

// Called with no extra size, unlike the set-config and TC10 builders, which pass the room they
// append after the id.
ov_protocol_status_t ov_prot_v1_pack_interface_get_nickname_request(ov_packet_t *packet,
                                                                    uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::interface_get_nickname, interface_id);
}
ov_protocol_status_t ov_prot_v1_unpack_interface_get_nickname_response(ov_packet_t *packet,
                                                                       char *destination,
                                                                       size_t size) {
    return ov_msg::parse_string(packet, Code::interface_get_nickname, destination, size);
}

ov_protocol_status_t ov_prot_v1_pack_interface_set_nickname_request(ov_packet_t *packet,
                                                                    uint64_t interface_id,
                                                                    const char *nickname) {
    // The id is written first. If that step fails, no nickname is appended and the builder's own
    // status is returned.
    const ov_protocol_status_t id =
        ov_msg::build_interface_request(packet, Code::interface_set_nickname, interface_id);
    if (id != OV_PROTOCOL_STATUS_SUCCESS) {
        return id;
    }
    // The nickname follows the id, and the status of this write becomes the result of the whole
    // builder.
    return write_utf8_string(packet, nickname);
}
ov_protocol_status_t ov_prot_v1_unpack_interface_set_nickname_response(ov_packet_t *packet,
                                                                       uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::interface_set_nickname, status);
}

ov_protocol_status_t ov_prot_v1_pack_get_interface_status_request(ov_packet_t *packet,
                                                                  uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::get_interface_status, interface_id);
}
// The wire order is interface type, one byte that is read but not kept, link mode and then link
// state. Each step stops the parse at its first failure.
ov_protocol_status_t ov_prot_v1_unpack_get_interface_status_response(
    ov_packet_t *packet, ov_eth_interface_status_t *status) {
    ov_protocol_status_t step = ov_msg::expect_response(packet, Code::get_interface_status);
    if (step != OV_PROTOCOL_STATUS_SUCCESS) {
        return step;
    }
    // Each field lands in the record as soon as it is read, so a short
    // payload leaves the leading fields filled in.
    step = read_interface_type(packet, &status->interface_type);
    if (step != OV_PROTOCOL_STATUS_SUCCESS) {
        return step;
    }
    // This byte has to be consumed so that the reader advances to the link mode; dropping the read
    // would shift every later field by one byte.
    uint8_t uninterpreted = 0;
    step = read_uint8_t(packet, &uninterpreted);
    if (step != OV_PROTOCOL_STATUS_SUCCESS) {
        return step;
    }
    step = read_eth_link_mode(packet, &status->link_mode);
    if (step != OV_PROTOCOL_STATUS_SUCCESS) {
        return step;
    }
    return read_eth_link_state(packet, &status->link_state);
}

ov_protocol_status_t ov_prot_v1_pack_interface_identify_request(ov_packet_t *packet,
                                                                uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::interface_identify, interface_id);
}
ov_protocol_status_t ov_prot_v1_unpack_interface_identify_response(ov_packet_t *packet,
                                                                   uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::interface_identify, status);
}

ov_protocol_status_t ov_prot_v1_pack_interface_get_supported_eth_configs_request(
    ov_packet_t *packet, uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::interface_get_supported_eth_configs,
                                           interface_id);
}
// The status and the link mode both come from one shared helper, the same one used for the
// get-config reply.
ov_protocol_status_t ov_prot_v1_unpack_interface_get_supported_eth_configs_response(
    ov_packet_t *packet, uint32_t *status, uint32_t *link_mode) {
    return ov_msg::parse_status_and_link_mode(packet, Code::interface_get_supported_eth_configs,
                                              status, link_mode);
}

ov_protocol_status_t ov_prot_v1_pack_interface_set_eth_config_request(ov_packet_t *packet,
                                                                      uint64_t interface_id,
                                                                      uint32_t link_mode) {
    // The reserved size is the id plus the 2 bytes of link mode written just after it.
    const ov_protocol_status_t id = ov_msg::build_interface_request(
        packet, Code::interface_set_eth_config, interface_id, ov_msg::interface_id_size + 2);
    // Reported as a protocol error rather than the write's own status, so
    // this builder only ever yields 0, 9 or 17.
    if (id != OV_PROTOCOL_STATUS_SUCCESS) {
        return OV_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    // The link mode is written only once the id has gone in, so it always follows the id in the
    // payload.
    return write_eth_link_mode(packet, link_mode);
}
ov_protocol_status_t ov_prot_v1_unpack_interface_set_eth_config_response(ov_packet_t *packet,
                                                                         uint32_t *status) {
    return ov_msg::parse_service_status(packet, Code::interface_set_eth_config, status);
}

ov_protocol_status_t ov_prot_v1_pack_interface_get_eth_config_request(ov_packet_t *packet,
                                                                      uint64_t interface_id) {
    return ov_msg::build_interface_request(packet, Code::interface_get_eth_config, interface_id);
}
// This has the same reply shape as the supported-configs query, only with a different request
// code.
ov_protocol_status_t ov_prot_v1_unpack_interface_get_eth_config_response(ov_packet_t *packet,
                                                                         uint32_t *status,
                                                                         uint32_t *link_mode) {
    return ov_msg::parse_status_and_link_mode(packet, Code::interface_get_eth_config, status,
                                              link_mode);
}

}  // extern "C"
