// Steps shared by the request builders and response parsers: the response
// kind check and the one-field message shapes most of the catalogue uses.
#include "message_steps.hpp"

namespace ov_msg {

// A response code is its request code + 1, e.g. get-version request 1 expects 2. The error
// response code is checked first, so it gives SERVICE_API_ERROR even though it matches no request
// + 1.
ov_protocol_status_t expect_response(const ov_packet_t *packet, Code request) {
    if (packet->command == OV_ERROR_RESPONSE_CODE) {
        return OV_PROTOCOL_STATUS_SERVICE_API_ERROR;
    }
    if (packet->command != request + 1) {
        return OV_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    return OV_PROTOCOL_STATUS_SUCCESS;
}

// The default hint reserves exactly the 2-byte id; callers that append more fields pass a larger
// hint.
ov_protocol_status_t build_interface_request(ov_packet_t *packet, Code request,
                                             std::uint64_t interface_id,
                                             std::size_t capacity_hint) {
    // A failed reservation resurfaces as MEMORY_ERROR from the first write.
    init_packet(packet, request, capacity_hint);
    return write_interface_id(packet, interface_id);
}

// Every parser checks the command before reading anything, so a frame of the wrong kind is
// rejected with its position unchanged.
ov_protocol_status_t parse_service_status(ov_packet_t *packet, Code request,
                                          std::uint32_t *status) {
    const ov_protocol_status_t kind = expect_response(packet, request);
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    return read_ov_status(packet, status);
}

// The destination receives the 8 bytes as they arrive.
ov_protocol_status_t parse_u64(ov_packet_t *packet, Code request, void *destination8) {
    const ov_protocol_status_t kind = expect_response(packet, request);
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    return read_uint64_t(packet, destination8);
}

ov_protocol_status_t parse_string(ov_packet_t *packet, Code request, char *destination,
                                  std::size_t size) {
    const ov_protocol_status_t kind = expect_response(packet, request);
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    return read_utf8_string(packet, destination, size);
}

ov_protocol_status_t parse_status_and_link_mode(ov_packet_t *packet, Code request,
                                                std::uint32_t *status, std::uint32_t *link_mode) {
    const ov_protocol_status_t kind = expect_response(packet, request);
    if (kind != OV_PROTOCOL_STATUS_SUCCESS) {
        return kind;
    }
    if (read_ov_status(packet, status) != OV_PROTOCOL_STATUS_SUCCESS) {
        return OV_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    // A failed link-mode read keeps its own status, e.g. read-beyond-payload, while a failed
    // status read is reported as PROTOCOL_ERROR.
    return read_eth_link_mode(packet, link_mode);
}

}  // namespace ov_msg
