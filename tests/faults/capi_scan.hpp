// Scanning through the C interface until the whole announced fleet is heard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ov_api.h"

namespace ov_faults {

inline std::size_t device_count(ov_device_list_t *list) {
    std::size_t count = 0;
    while (ov_device_list_find_by_index(count, list)) ++count;
    return count;
}

// A fresh list holding exactly `devices` devices, or null when no scan of a
// bounded number found them all (the first announcements may be missed).
inline ov_device_list_t *scan(ov_client_t *client, std::size_t devices,
                              std::uint32_t browse_ms = 300, int attempts = 10) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ov_device_list_t *list = nullptr;
        if (ov_client_scan_for_devices_with_timeout(client, &list, browse_ms) != OV_API_STATUS_SUCCESS)
            continue;
        if (device_count(list) == devices) return list;
        ov_device_list_destroy(list);
    }
    return nullptr;
}

}  // namespace ov_faults
