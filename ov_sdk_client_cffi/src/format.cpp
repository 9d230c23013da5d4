// The interface version and the text forms of EANs and serial numbers.
#include "last_error.hpp"
#include "ov_api.h"
#include "ov_sdk_client/util.hpp"
#include "util.hpp"

// Writes the version constants from ov_api.h through all three pointers.
void ov_get_api_version(uint32_t *major, uint32_t *minor, uint32_t *patch) noexcept {
    *major = OV_API_VERSION_MAJOR;
    *minor = OV_API_VERSION_MINOR;
    *patch = OV_API_VERSION_PATCH;
}

ov_api_status_t ov_format_ean(uint64_t ean, char *buffer, size_t buffer_size) noexcept {
    // Unlike the device getters, which use into_buffer, the buffer status here passes through
    // ov_api::note before it is returned.
    return ov_api::note(ov_api::string_into_buffer(ov_sdk_client::format_ean(ean), buffer, buffer_size));
}

ov_api_status_t ov_format_serial_number(uint64_t serial_number, char *buffer,
                                        size_t buffer_size) noexcept {
    return ov_api::note(ov_api::string_into_buffer(ov_sdk_client::format_serial_number(serial_number),
                                                   buffer, buffer_size));
}
