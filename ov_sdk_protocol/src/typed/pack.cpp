// Typed request builders: each builds its request in a record of its own and
// copies the frame once, into the caller's buffer.
#include "ov_sdk_protocol/pack.hpp"

#include <string>
#include <utility>

#include "ov_sdk_protocol/catalogue.hpp"
#include "ov_sdk_protocol/packet.hpp"

namespace ov_sdk_protocol {

namespace {

using PlainBuilder = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *);
using InterfaceBuilder = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, std::uint64_t);

// A failure from either building or copying is returned as Error::from_status of its status. On
// success the Frame is built from the first header-plus-payload bytes of the caller's buffer, not
// from the record.
template <class Build>
PackResult pack_into(Buffer buffer, Build &&build) {
    // The record exists only for this call, so nothing in the result may point into it.
    Packet packet;
    ov_protocol_status_t status = build(packet.get());
    if (status == OV_PROTOCOL_STATUS_SUCCESS) {
        // to_buffer runs only if building succeeded, and its status replaces the builder's, so the
        // first failure is the one reported.
        status = to_buffer(packet.get(), buffer.data(), buffer.size());
    }
    if (status != OV_PROTOCOL_STATUS_SUCCESS) {
        return std::unexpected(Error::from_status(status));
    }
    // The length is read while the record is still alive; the frame is that payload length plus
    // the header, e.g. a payload of 8 bytes gives 8 + kFrameHeaderSize bytes.
    return Frame(buffer.first(packet.get()->length + kFrameHeaderSize));
}

// Adapts a builder that takes the version and the record to the single-argument form pack_into
// calls.
PackResult pack_plain(std::uint32_t version, Buffer buffer, PlainBuilder builder) {
    return pack_into(buffer, [&](ov_packet_t *p) { return builder(version, p); });
}

// Same as pack_plain for builders that also take the 64-bit interface identifier, passed after the
// record.
PackResult pack_for_interface(std::uint32_t version, Buffer buffer, std::uint64_t interface,
                              InterfaceBuilder builder) {
    return pack_into(buffer, [&](ov_packet_t *p) { return builder(version, p, interface); });
}

// The packet layer takes NUL-terminated texts, so an embedded NUL would
// silently cut the nickname short.
std::expected<std::string, Error> to_cstring(std::string_view nickname) {
    // A NUL anywhere, even as the last character, refuses the whole nickname rather than
    // shortening it; the error text quotes the nickname as given.
    if (nickname.find('\0') != std::string_view::npos) {
        return std::unexpected(
            Error::text_error("Failed to encode " + std::string(nickname) + " as utf-8 cstring"));
    }
    return std::string(nickname);
}

}  // namespace

// The version request is built without a protocol version, so its builder goes to pack_into
// directly.
PackResult pack_get_version(Buffer buffer) { return pack_into(buffer, pack_get_version_request); }
PackResult pack_get_device_name(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_device_get_name_request);
}
PackResult pack_identify_device(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_device_identify_request);
}
PackResult pack_get_ean(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_ean_request);
}
PackResult pack_get_firmware_ean(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_firmware_ean_request);
}
PackResult pack_get_feature_ean(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_feature_ean_request);
}
PackResult pack_get_serial_number(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_serial_number_request);
}
PackResult pack_get_firmware_version(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_firmware_version_request);
}
PackResult pack_get_bootloader_version(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_bootloader_version_request);
}
PackResult pack_get_pcb_revision(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_pcb_revision_request);
}
PackResult pack_get_manufacturing_date(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_manufacturing_date_request);
}
PackResult pack_get_num_interfaces(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_get_num_interfaces_request);
}
PackResult pack_get_device_nickname(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_device_get_nickname_request);
}
PackResult pack_firmware_update_finalize(std::uint32_t version, Buffer buffer) {
    return pack_plain(version, buffer, pack_firmware_update_finalize_request);
}

// The nickname is checked before any record is built; text outlives the lambda because pack_into
// calls it before returning, so c_str() stays valid for the builder.
PackResult pack_set_device_nickname(std::uint32_t version, Buffer buffer,
                                    std::string_view nickname) {
    const auto text = to_cstring(nickname);
    if (!text) {
        return std::unexpected(text.error());
    }
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_device_set_nickname_request(version, p, text->c_str());
    });
}

// The interface getters and identify share pack_for_interface and differ only in the packet-layer
// builder they pass.
PackResult pack_get_interface_nickname(std::uint32_t version, Buffer buffer,
                                       std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface, pack_interface_get_nickname_request);
}
PackResult pack_get_interface_status(std::uint32_t version, Buffer buffer,
                                     std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface, pack_get_interface_status_request);
}
PackResult pack_identify_interface(std::uint32_t version, Buffer buffer, std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface, pack_interface_identify_request);
}
PackResult pack_get_supported_eth_configs(std::uint32_t version, Buffer buffer,
                                          std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface,
                              pack_interface_get_supported_eth_configs_request);
}
PackResult pack_get_eth_config(std::uint32_t version, Buffer buffer, std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface, pack_interface_get_eth_config_request);
}
PackResult pack_interface_get_tc10_state(std::uint32_t version, Buffer buffer,
                                         std::uint64_t interface) {
    return pack_for_interface(version, buffer, interface, pack_interface_get_tc10_state_request);
}

PackResult pack_set_interface_nickname(std::uint32_t version, Buffer buffer,
                                       std::uint64_t interface, std::string_view nickname) {
    const auto text = to_cstring(nickname);
    if (!text) {
        return std::unexpected(text.error());
    }
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_interface_set_nickname_request(version, p, interface, text->c_str());
    });
}

// into_link_mode can be called only on an rvalue, hence the move of the by-value config; the bits
// are computed before the record is built.
PackResult pack_set_eth_config(std::uint32_t version, Buffer buffer, std::uint64_t interface,
                               EthInterfaceConfig config) {
    const std::uint32_t link_mode = std::move(config).into_link_mode();
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_interface_set_eth_config_request(version, p, interface, link_mode);
    });
}

// XOR with 1 swaps 0 and 1; any larger command value also has its lowest bit flipped, e.g. 2
// becomes 3.
PackResult pack_interface_send_tc10_command(std::uint32_t version, Buffer buffer,
                                            std::uint64_t interface, Tc10Command command) {
    // The wire numbers the commands the other way round: sleep 0, wake 1.
    const std::uint32_t wire_command = static_cast<std::uint32_t>(command) ^ 1u;
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_interface_send_tc10_command_request(version, p, interface, wire_command);
    });
}

// The image size is forwarded unchanged as a 64-bit value after the fixed 0 argument; the reply is
// read by unpack_firmware_update_start.
PackResult pack_firmware_update_start(std::uint32_t version, Buffer buffer,
                                      std::uint64_t image_size) {
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_firmware_update_start_request(version, p, 0, image_size);
    });
}

// The chunk span is read only during the builder call, which pack_into makes before returning, so
// the caller's data need not outlive this function.
PackResult pack_firmware_update_send_chunk(std::uint32_t version, Buffer buffer,
                                           std::size_t chunk_index,
                                           std::span<const std::uint8_t> chunk) {
    return pack_into(buffer, [&](ov_packet_t *p) {
        return pack_firmware_update_send_chunk_request(version, p, chunk_index, chunk.data(),
                                                       chunk.size());
    });
}

}  // namespace ov_sdk_protocol
