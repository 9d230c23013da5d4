// Reading a request's fields with the packet layer, where the payload was
// received: nothing is copied but a text.
#include "handler_request.hpp"

#include <vector>

namespace ov_device_sim {

// A status other than success from the packet layer, such as a payload cut short, becomes nullopt.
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

// The value is assembled little-endian from four raw bytes: 01 02 03 04 gives 0x04030201. bytes[3]
// is cast before the 24-bit shift so that an unsigned value is shifted.
std::optional<std::uint32_t> read_u32(Request &request) {
    std::uint8_t bytes[4];
    if (packet_read(request.packet, bytes, sizeof bytes) != OV_PROTOCOL_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::optional<std::string> read_text(Request &request, bool &valid) {
    const std::uint64_t start = request.packet->position;
    // A buffer one longer than the whole packet fits any text in it, plus a terminator.
    std::vector<char> text(request.packet->length + 1u);
    ov_protocol_status_t status = read_utf8_string(request.packet, text.data(), text.size());
    valid = status == OV_PROTOCOL_STATUS_SUCCESS;
    // Invalid UTF-8 still returns the text, with valid false. Every other failure returns nullopt.
    if (!valid && status != OV_PROTOCOL_STATUS_INVALID_UTF8_STRING) {
        return std::nullopt;
    }
    // Counted from the bytes consumed, so that a NUL inside the text stays.
    const auto count = static_cast<std::size_t>(request.packet->position - start - 2);
    return std::string(text.data(), count);
}

// There are three outcomes: nullopt for a missing id, nullptr for an id past the last interface,
// or the interface. index is written only in the last case.
std::optional<InterfaceSpec *> read_interface(Request &request, std::size_t *index) {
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

}  // namespace ov_device_sim
