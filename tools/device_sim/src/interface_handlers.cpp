// Answers about one interface: nickname, status, identify, Ethernet
// configuration and TC10 sleep and wake. An id the device does not have is
// answered with the invalid-interface status where the answer carries one.
#include "handlers.hpp"

namespace ov_device_sim {
namespace {

// Status and a link-mode bit set: the supported or the configured modes.
Reply link_modes(Request &r, std::uint16_t InterfaceSpec::*mode_of) {
    // A missing id makes the request malformed. An unknown id answers invalid-interface. A known
    // one answers r.status.
    auto interface = read_interface(r);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface : r.status;
    // Any status other than success sends mode 0, including a configured failure status.
    std::uint16_t mode = status == kStatusSuccess ? (*interface)->*mode_of : 0;
    return Answer(r.code).u16(status).u16(mode).take();
}

}  // namespace

Reply interface_get_nickname(Request &r) {
    auto interface = read_interface(r);
    // This answer carries no status, so an unknown id is treated as malformed, the same as a
    // missing one.
    if (!interface || *interface == nullptr) {
        return std::nullopt;
    }
    return Answer(r.code).text((*interface)->nickname).take();
}

Reply interface_set_nickname(Request &r) {
    auto interface = read_interface(r);
    bool valid = false;
    // The text is read only after a present id. A missing id or a cut-short text makes the request
    // malformed.
    auto text = interface ? read_text(r, valid) : std::nullopt;
    if (!text) {
        return std::nullopt;
    }
    // An unknown interface takes precedence over invalid UTF-8, which takes precedence over the
    // configured status.
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface
                           : !valid             ? kStatusInvalidUtf8
                                                : r.status;
    // The nickname is stored only on success, so a configured failure status leaves it unchanged.
    if (status == kStatusSuccess) {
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
    // The layout is type as u8, a zero byte, link mode as u16, then link state as u8.
    return Answer(r.code).u8(i.type).u8(0).u16(i.link_mode).u8(i.link_state).take();
}

Reply interface_identify(Request &r) {
    std::size_t index = 0;
    auto interface = read_interface(r, &index);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface : r.status;
    if (status == kStatusSuccess) {
        // This is reached only for a known id, which is also the only case where read_interface
        // set index.
        ++r.state.activity.interface_identify_count[index];
    }
    return status_only(r, status);
}

Reply interface_get_supported_eth_configs(Request &r) {
    return link_modes(r, &InterfaceSpec::supported_link_mode);
}

Reply interface_get_eth_config(Request &r) { return link_modes(r, &InterfaceSpec::configured_link_mode); }

Reply interface_set_eth_config(Request &r) {
    auto interface = read_interface(r);
    // The mode is read only after a present id.
    auto mode = interface ? read_u16(r) : std::nullopt;
    if (!mode) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface : r.status;
    if (status == kStatusSuccess) {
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
    // Any command above 1 (for example 2) answers invalid-argument once the interface is known.
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface
                           : *command > 1       ? kStatusInvalidArgument
                                                : r.status;
    if (status == kStatusSuccess) {
        (*interface)->tc10_state = *command == 0 ? 1 : 0;
    }
    return status_only(r, status);
}

Reply interface_get_tc10_state(Request &r) {
    auto interface = read_interface(r);
    if (!interface) {
        return std::nullopt;
    }
    std::uint16_t status = *interface == nullptr ? kStatusInvalidInterface : r.status;
    // The state is sent as 0 whenever the status is not success.
    std::uint8_t state = status == kStatusSuccess ? (*interface)->tc10_state : 0;
    return Answer(r.code).u16(status).u8(state).take();
}

}  // namespace ov_device_sim
