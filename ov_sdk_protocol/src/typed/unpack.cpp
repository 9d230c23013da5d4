// Typed response parsers: each loads the received frame into a record of its
// own, runs the packet-layer parser and converts what it read.
#include "ov_sdk_protocol/unpack.hpp"

#include <array>
#include <limits>
#include <string>

#include "ov_sdk_protocol/packet.hpp"

namespace ov_sdk_protocol {

namespace {

// Every caller of the packet layer's string parsers passes this size.
constexpr std::size_t text_buffer_size = 128;

using TextParser = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, char *, std::size_t);
using U64Parser = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, void *);
using StatusParser = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, std::uint32_t *);
using LinkModeParser = ov_protocol_status_t (*)(std::uint32_t, ov_packet_t *, std::uint32_t *,
                                                std::uint32_t *);

constexpr bool ok(ov_protocol_status_t status) { return status == OV_PROTOCOL_STATUS_SUCCESS; }

// Returns std::unexpected<Error> so each parser's Result type, whatever its value type, converts
// from it.
std::unexpected<Error> failed(ov_protocol_status_t status) {
    return std::unexpected(Error::from_status(status));
}

// The record lives only for the parse; conversions work on the values it
// left in the caller's variables.
template <class Parse>
ov_protocol_status_t parse_frame(Received frame, Parse &&parse) {
    // from_buffer loads the received bytes into the record; the parser runs only if that
    // succeeded, otherwise the load's status is returned, so callers check a single status for
    // both steps.
    Packet packet;
    const ov_protocol_status_t loaded = from_buffer(frame.data(), frame.size(), packet.get());
    return ok(loaded) ? parse(packet.get()) : loaded;
}

Result<std::string> unpack_text(std::uint32_t version, Received frame, TextParser parser) {
    // Zero-filled so a parser that writes a short text still leaves a NUL for string_from_bytes to
    // find; a full 128 bytes with no NUL is rejected there.
    std::array<std::uint8_t, text_buffer_size> text{};
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return parser(version, p, reinterpret_cast<char *>(text.data()), text.size());
    });
    if (!ok(status)) {
        return failed(status);
    }
    return string_from_bytes(text);
}

// The wire's u64 fields are little-endian, whatever the host's order.
Result<std::uint64_t> unpack_u64(std::uint32_t version, Received frame, U64Parser parser) {
    // Zeroed so any byte the parser leaves unwritten reads as zero.
    std::array<std::uint8_t, 8> bytes{};
    const ov_protocol_status_t status =
        parse_frame(frame, [&](ov_packet_t *p) { return parser(version, p, bytes.data()); });
    if (!ok(status)) {
        return failed(status);
    }
    std::uint64_t value = 0;
    // Walks from the last byte down to the first, so bytes[0] ends up lowest: bytes 01 02 00 00 00
    // 00 00 00 give 0x0201. The i-- > 0 test runs before the decrement, so the loop stops after
    // index 0 without the unsigned index wrapping inside the body.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Only a packet-layer failure becomes an Error; a non-success service status is returned as a
// ServiceStatus value for the caller to inspect.
Result<ServiceStatus> unpack_status(std::uint32_t version, Received frame, StatusParser parser) {
    std::uint32_t wire_status = 0;
    const ov_protocol_status_t status =
        parse_frame(frame, [&](ov_packet_t *p) { return parser(version, p, &wire_status); });
    if (!ok(status)) {
        return failed(status);
    }
    return ServiceStatus::from_wire(wire_status);
}

// Three steps, each returning on failure: the packet-layer status, then the device's service
// status through service_status_into_result, then decoding of the link mode, which is ignored when
// the service status is not success.
Result<EthInterfaceConfig> unpack_config(std::uint32_t version, Received frame,
                                         LinkModeParser parser) {
    std::uint32_t wire_status = 0;
    std::uint32_t link_mode = 0;
    const ov_protocol_status_t status = parse_frame(
        frame, [&](ov_packet_t *p) { return parser(version, p, &wire_status, &link_mode); });
    if (!ok(status)) {
        return failed(status);
    }
    if (auto served = service_status_into_result(wire_status); !served) {
        return std::unexpected(std::move(served.error()));
    }
    return EthInterfaceConfig::try_from(link_mode);
}

}  // namespace

// The version response parser takes no protocol version, unlike every other parser here.
Result<std::uint16_t> unpack_get_version(Received frame) {
    std::uint16_t version = 0;
    const ov_protocol_status_t status = parse_frame(
        frame, [&](ov_packet_t *p) { return unpack_get_version_response(p, &version); });
    if (!ok(status)) {
        return failed(status);
    }
    return version;
}

// The text replies share unpack_text, so each goes through the 128-byte buffer and
// string_from_bytes.
Result<std::string> unpack_get_device_name(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_device_get_name_response);
}
Result<std::string> unpack_get_device_nickname(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_device_get_nickname_response);
}
Result<std::string> unpack_get_firmware_version(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_get_firmware_version_response);
}
Result<std::string> unpack_get_bootloader_version(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_get_bootloader_version_response);
}
Result<std::string> unpack_get_pcb_revision(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_get_pcb_revision_response);
}
Result<std::string> unpack_get_interface_nickname(std::uint32_t version, Received frame) {
    return unpack_text(version, frame, unpack_interface_get_nickname_response);
}

// The EAN and serial-number replies share the little-endian u64 decoding; format_ean turns an EAN
// into its label text.
Result<std::uint64_t> unpack_get_ean(std::uint32_t version, Received frame) {
    return unpack_u64(version, frame, unpack_get_ean_response);
}
Result<std::uint64_t> unpack_get_firmware_ean(std::uint32_t version, Received frame) {
    return unpack_u64(version, frame, unpack_get_firmware_ean_response);
}
Result<std::uint64_t> unpack_get_feature_ean(std::uint32_t version, Received frame) {
    return unpack_u64(version, frame, unpack_get_feature_ean_response);
}
Result<std::uint64_t> unpack_get_serial_number(std::uint32_t version, Received frame) {
    return unpack_u64(version, frame, unpack_get_serial_number_response);
}

Result<ManufacturingDate> unpack_get_manufacturing_date(std::uint32_t version, Received frame) {
    const auto seconds = unpack_u64(version, frame, unpack_get_manufacturing_date_response);
    if (!seconds) {
        return std::unexpected(seconds.error());
    }
    using Rep = ManufacturingDate::duration::rep;
    // A count above the duration's representation maximum is refused instead of cast, since the
    // cast would not keep its value; the message repeats the raw count.
    if (*seconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max())) {
        return std::unexpected(Error::conversion(
            "Manufacturing date of " + std::to_string(*seconds) +
            " seconds since 1970-01-01 00:00:00 UTC is out of the representable range"));
    }
    return ManufacturingDate(std::chrono::seconds(static_cast<Rep>(*seconds)));
}

Result<std::uint16_t> unpack_get_num_interfaces(std::uint32_t version, Received frame) {
    // The interface count is 16 bits wide and returned without further checks.
    std::uint16_t count = 0;
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_get_num_interfaces_response(version, p, &count);
    });
    if (!ok(status)) {
        return failed(status);
    }
    return count;
}

// These six return the device's service status itself, success or not, as an ordinary result
// value.
Result<ServiceStatus> unpack_identify_device(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_device_identify_response);
}
Result<ServiceStatus> unpack_identify_interface(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_interface_identify_response);
}
Result<ServiceStatus> unpack_set_interface_nickname(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_interface_set_nickname_response);
}
Result<ServiceStatus> unpack_set_eth_config(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_interface_set_eth_config_response);
}
Result<ServiceStatus> unpack_interface_send_tc10_command(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_interface_send_tc10_command_response);
}
Result<ServiceStatus> unpack_firmware_update_finalize(std::uint32_t version, Received frame) {
    return unpack_status(version, frame, unpack_firmware_update_finalize_response);
}

// Unlike the interface nickname setter, this folds a non-success service status into an Error, so
// its Result carries no value.
Result<void> unpack_set_device_nickname(std::uint32_t version, Received frame) {
    std::uint32_t wire_status = 0;
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_device_set_nickname_response(version, p, &wire_status);
    });
    if (!ok(status)) {
        return failed(status);
    }
    return service_status_into_result(wire_status);
}

// Supported and current configs decode the same way: both go through unpack_config and try_from's
// every-speed decoding.
Result<EthInterfaceConfig> unpack_get_supported_eth_configs(std::uint32_t version, Received frame) {
    return unpack_config(version, frame, unpack_interface_get_supported_eth_configs_response);
}
Result<EthInterfaceConfig> unpack_get_eth_config(std::uint32_t version, Received frame) {
    return unpack_config(version, frame, unpack_interface_get_eth_config_response);
}

Result<Tc10State> unpack_interface_get_tc10_state(std::uint32_t version, Received frame) {
    std::uint32_t wire_status = 0;
    // Only the low byte of this survives the cast below, e.g. 0x105 becomes 0x05.
    std::uint32_t state = 0;
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_interface_get_tc10_state_response(version, p, &wire_status, &state);
    });
    if (!ok(status)) {
        return failed(status);
    }
    // The service status is checked first; the state is not converted when it failed.
    if (auto served = service_status_into_result(wire_status); !served) {
        return std::unexpected(std::move(served.error()));
    }
    // The state is one byte on the wire; values above SleepAborted pass
    // through for the caller to show.
    return Tc10State{static_cast<std::uint8_t>(state)};
}

Result<InterfaceStatus> unpack_get_interface_status(std::uint32_t version, Received frame) {
    // Zero-initialised so every field has a defined value before the parser fills it;
    // InterfaceStatus::try_from then checks the type, speed and state in that order.
    ov_eth_interface_status_t wire{};
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_get_interface_status_response(version, p, &wire);
    });
    if (!ok(status)) {
        return failed(status);
    }
    return InterfaceStatus::try_from(wire);
}

Result<std::uint64_t> unpack_firmware_update_start(std::uint32_t version, Received frame) {
    std::uint64_t chunk_size = 0;
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_firmware_update_start_response(version, p, &chunk_size);
    });
    if (!ok(status)) {
        return failed(status);
    }
    // The chunk size is returned as read, with no check for zero.
    return chunk_size;
}

Result<void> unpack_firmware_update_send_chunk(std::uint32_t version, Received frame) {
    std::uint32_t result = 0;
    const ov_protocol_status_t status = parse_frame(frame, [&](ov_packet_t *p) {
        return unpack_firmware_update_send_chunk_response(version, p, &result);
    });
    if (!ok(status)) {
        return failed(status);
    }
    // Any nonzero result is a rejection; its value is dropped, so callers see only chunk_rejected.
    if (result != 0) {
        return std::unexpected(Error::chunk_rejected());
    }
    return {};
}

}  // namespace ov_sdk_protocol
