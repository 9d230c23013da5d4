// Interface lists and their iterators, and one exported function per
// interface operation, converting configurations and statuses to C records.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "eth_bits.hpp"
#include "handles.hpp"
#include "ov_sdk_client/lossy_utf8.hpp"
#include "status.hpp"

namespace {

// Checks a caller-prepared status record; 0 means it can be filled. The
// line a wrong size prints is kept from clients that asked for silence.
ov_api_status_t check_status_record(const ov_interface_status_t &record, bool quiet) {
    if (record.struct_size == 0) return OV_API_STATUS_INVALID_ARGUMENT;
    if (record.struct_size != sizeof(ov_interface_status_t)) {
        // The line callers of the C library have always seen for a record of
        // the wrong size (unless they asked for silence); a library prints
        // nothing else.
        if (!quiet) std::fputs("Error\n", stdout);
        return OV_API_STATUS_NOT_IMPLEMENTED;
    }
    if (record.struct_version != OV_INTERFACE_STATUS_STRUCT_VERSION)
        return OV_API_STATUS_NOT_IMPLEMENTED;
    return OV_API_STATUS_SUCCESS;
}

std::uint32_t tc10_state_to_c(ov_sdk_protocol::Tc10State state) { return state.value; }

}  // namespace

void ov_interface_list_destroy(ov_interface_list_t *list) noexcept { delete list; }

ov_interface_iterator_t *ov_interface_iterator_create(ov_interface_list_t *list) noexcept {
    return new ov_interface_iterator_t{{list}};
}

ov_interface_t *ov_interface_iterator_next(ov_interface_iterator_t *iterator) noexcept {
    return iterator->next();
}

void ov_interface_iterator_destroy(ov_interface_iterator_t *iterator) noexcept { delete iterator; }

ov_api_status_t ov_interface_get_nickname(ov_interface_t *interface, char *buffer,
                                          size_t buffer_size) noexcept {
    return ov_api::into_buffer(interface->interface.get_nickname(), buffer, buffer_size);
}

ov_api_status_t ov_interface_set_nickname(ov_interface_t *interface, const char *nickname) noexcept {
    return ov_api::deliver(interface->interface.set_nickname(ov_sdk_client::lossy_utf8(nickname)));
}

ov_api_status_t ov_interface_identify(ov_interface_t *interface) noexcept {
    return ov_api::deliver(interface->interface.identify());
}

// The device is asked before the record is looked at, so a badly prepared
// record still costs one exchange.
ov_api_status_t ov_interface_get_status(ov_interface_t *interface,
                                        ov_interface_status_t *status) noexcept {
    return ov_api::deliver(interface->interface.get_status(),
                           [status, interface](const ov_sdk_protocol::InterfaceStatus &value) {
                               const ov_api_status_t checked = check_status_record(*status, interface->quiet);
                               if (checked == OV_API_STATUS_SUCCESS) ov_api::fill(*status, value);
                               return checked;
                           });
}

ov_api_status_t ov_interface_eth_get_config(ov_interface_t *interface,
                                            ov_eth_interface_config_t *config) noexcept {
    return ov_api::store(interface->interface.get_eth_config(), config, ov_api::to_c);
}

ov_api_status_t ov_interface_eth_get_supported_configs(ov_interface_t *interface,
                                                       ov_eth_interface_config_t *configs) noexcept {
    return ov_api::store(interface->interface.get_supported_eth_configs(), configs, ov_api::to_c);
}

ov_api_status_t ov_interface_eth_set_config(ov_interface_t *interface,
                                            ov_eth_interface_config_t config) noexcept {
    return ov_api::deliver(interface->interface.set_eth_config(ov_api::from_c(config)));
}

ov_api_status_t ov_interface_get_tc10_state(ov_interface_t *interface, uint32_t *state) noexcept {
    return ov_api::store(interface->interface.get_tc10_state(), state, tc10_state_to_c);
}

// Only the lowest bit of the argument's byte counts, whatever a caller put
// in the rest.
ov_api_status_t ov_interface_send_tc10_command(ov_interface_t *interface, bool wake) noexcept {
    const bool wake_bit = (std::bit_cast<std::uint8_t>(wake) & 1u) != 0;
    return ov_api::deliver(interface->interface.send_tc10_command(
        wake_bit ? ov_sdk_protocol::Tc10Command::Wake : ov_sdk_protocol::Tc10Command::Sleep));
}
