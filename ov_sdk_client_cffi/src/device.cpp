// The client, device lists and their iterators, and one exported function
// per device operation; each only adapts arguments and results to C.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "firmware_callbacks.hpp"
#include "handles.hpp"
#include "ov_sdk_client/lossy_utf8.hpp"
#include "status.hpp"

namespace {

// ov_client_create's timeout, 1.337 s: the value callers of the C library
// have always had and tuned their waits to. ov_client_create_with_options
// chooses.
constexpr ov_sdk_client::Duration kTcpTimeout{1, 337'000'000};

// Both makers move each element into a heap cell of its own, so the ov_device_t and ov_interface_t
// pointers handed out stay put until the list is destroyed.
constexpr auto kNewDeviceList = ov_api::new_heap_list<ov_device_list_t, ov_sdk_client::Device>;
constexpr auto kNewInterfaceList =
    ov_api::new_heap_list<ov_interface_list_t, ov_sdk_client::Interface>;

// Makes the list of a client's scan: quiet when the client is.
auto device_list_of(const ov_client_t *client) {
    // The maker copies the client's quiet flag onto every device of the new list;
    // ov_device_get_interfaces later passes each device's flag on to its interfaces. The captured
    // client pointer must still be alive when store calls the maker.
    return [client](std::vector<ov_sdk_client::Device> devices) {
        return ov_api::quiet_if(kNewDeviceList(std::move(devices)), client->quiet);
    };
}

// Returns the date's raw count since its clock's epoch, cast to unsigned, with no conversion of
// units.
std::uint64_t seconds_since_epoch(ov_sdk_protocol::ManufacturingDate date) {
    return static_cast<std::uint64_t>(date.time_since_epoch().count());
}

}  // namespace

// A client made here keeps quiet at false, so its device and interface lists are never marked
// quiet.
ov_client_t *ov_client_create() noexcept { return new ov_client_t{ov_sdk_client::Client(kTcpTimeout)}; }

void ov_client_destroy(ov_client_t *client) noexcept { delete client; }

// A client given addresses opens them instead of browsing.
ov_api_status_t ov_client_scan_for_devices(ov_client_t *client, ov_device_list_t **list) noexcept {
    // store hands the found devices to the maker and writes the new list through list.
    return ov_api::store(client->client.find_devices(), list, device_list_of(client));
}

ov_api_status_t ov_client_scan_for_devices_with_timeout(ov_client_t *client,
                                                        ov_device_list_t **list,
                                                        uint32_t timeout_ms) noexcept {
    const auto new_list = device_list_of(client);
    const auto &addresses = client->client.options.addresses;
    // With addresses in the options, timeout_ms is not used and those addresses are opened
    // directly.
    if (!addresses.empty()) return ov_api::store(client->client.open_addresses(addresses), list, new_list);
    // Without addresses, the browse lasts timeout_ms; for example 2000 becomes a Duration of 2 s.
    const auto browse_time = ov_sdk_client::Duration::from_millis(timeout_ms);
    return ov_api::store(client->client.scan_for_devices_with_timeout(browse_time), list, new_list);
}

void ov_device_list_destroy(ov_device_list_t *list) noexcept { delete list; }

ov_device_t *ov_device_list_find_by_index(size_t index, ov_device_list_t *list) noexcept {
    // A null list or an index past the end both give null, since HeapList::at checks the bound.
    return list ? list->at(index) : nullptr;
}

ov_device_t *ov_device_list_find_by_info(const uint64_t *ean, uint64_t serial_number,
                                         ov_device_list_t *list) noexcept {
    ov_device_t *found = nullptr;
    // Every device must match the serial number, and also the EAN when one is given; a null ean
    // matches any EAN.
    for (const auto &cell : list->cells) {
        const auto &device = cell->device;
        if (device.get_serial_number() != serial_number) continue;
        if (ean && device.get_ean() != *ean) continue;
        // A second match returns null, so an ambiguous lookup looks the same as no match. For
        // example, two devices with serial 42 and a null ean give null, while passing one device's
        // EAN picks that device.
        if (found) return nullptr;
        found = cell.get();
    }
    return found;
}

ov_device_iterator_t *ov_device_iterator_create(ov_device_list_t *list) noexcept {
    // The iterator borrows the list, which must outlive it, and starts at position 0.
    return new ov_device_iterator_t{{list}};
}

ov_device_t *ov_device_iterator_next(ov_device_iterator_t *iterator) noexcept {
    // Returns null at the end and stays there, since position only moves on when a cell is found.
    return iterator->next();
}

void ov_device_iterator_destroy(ov_device_iterator_t *iterator) noexcept { delete iterator; }

ov_api_status_t ov_device_get_name(ov_device_t *device, char *buffer, size_t buffer_size) noexcept {
    return ov_api::into_buffer(device->device.get_name(), buffer, buffer_size);
}

ov_api_status_t ov_device_get_nickname(ov_device_t *device, char *buffer,
                                       size_t buffer_size) noexcept {
    return ov_api::into_buffer(device->device.get_nickname(), buffer, buffer_size);
}

ov_api_status_t ov_device_set_nickname(ov_device_t *device, const char *nickname) noexcept {
    return ov_api::deliver(device->device.set_nickname(ov_sdk_client::lossy_utf8(nickname)));
}

ov_api_status_t ov_device_get_pcb_revision(ov_device_t *device, char *buffer,
                                           size_t buffer_size) noexcept {
    return ov_api::into_buffer(device->device.get_pcb_revision(), buffer, buffer_size);
}

ov_api_status_t ov_device_get_firmware_version(ov_device_t *device, char *buffer,
                                               size_t buffer_size) noexcept {
    return ov_api::into_buffer(device->device.get_firmware_version(), buffer, buffer_size);
}

ov_api_status_t ov_device_get_bootloader_version(ov_device_t *device, char *buffer,
                                                 size_t buffer_size) noexcept {
    return ov_api::into_buffer(device->device.get_bootloader_version(), buffer, buffer_size);
}

ov_api_status_t ov_device_get_feature_ean(ov_device_t *device, uint64_t *ean) noexcept {
    return ov_api::store(device->device.get_feature_ean(), ean);
}

ov_api_status_t ov_device_get_firmware_ean(ov_device_t *device, uint64_t *ean) noexcept {
    return ov_api::store(device->device.get_firmware_ean(), ean);
}

ov_api_status_t ov_device_get_ean(ov_device_t *device, uint64_t *ean) noexcept {
    *ean = device->device.get_ean();
    return OV_API_STATUS_SUCCESS;
}

ov_api_status_t ov_device_get_serial_number(ov_device_t *device, uint64_t *serial_number) noexcept {
    *serial_number = device->device.get_serial_number();
    return OV_API_STATUS_SUCCESS;
}

ov_api_status_t ov_device_get_manufacturing_date(ov_device_t *device, uint64_t *seconds) noexcept {
    // The date is turned by seconds_since_epoch before it is stored.
    return ov_api::store(device->device.get_manufacturing_date(), seconds, seconds_since_epoch);
}

ov_api_status_t ov_device_identify(ov_device_t *device) noexcept {
    return ov_api::deliver(device->device.identify());
}

ov_api_status_t ov_device_get_interfaces(ov_device_t *device, ov_interface_list_t **list) noexcept {
    // Each interface takes its device's quiet flag, so a client asked for silence stays silent
    // down to its interfaces.
    return ov_api::store(device->device.get_interfaces(), list, [device](auto interfaces) {
        return ov_api::quiet_if(kNewInterfaceList(std::move(interfaces)), device->quiet);
    });
}

ov_api_status_t ov_device_update_firmware_from_blob(
    ov_device_t *device, const uint8_t *image, size_t image_size,
    const ov_firmware_update_callbacks_t *callbacks) noexcept {
    ov_api::FirmwareCallbacks observer(callbacks);
    // Same as the cancellable form, but with no token passed.
    return ov_api::deliver(device->device.update_firmware_from_blob(
        std::span<const std::uint8_t>(image, image_size), observer));
}

// A path names a file by its bytes, whatever their encoding: read as text it
// could name another file, or none.
ov_api_status_t ov_device_update_firmware_from_path(
    ov_device_t *device, const char *path,
    const ov_firmware_update_callbacks_t *callbacks) noexcept {
    ov_api::FirmwareCallbacks observer(callbacks);
    return ov_api::deliver(device->device.update_firmware_from_path(path, observer));
}
