// What the server answers with from the watcher's state model: the device
// list as JSON, one device's entry, events as Server-Sent Events, and the
// Prometheus metrics. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ov_sdk_client/watch.hpp"

namespace ov_client::serve {

// A device of the list: the keys `--json list-devices` gives it, then
// "firmware_version", "reachable" (with "error" while it is not) and
// "interfaces", each interface's link summary.
nlohmann::json listed_device(std::size_t index, const ov_sdk_client::WatchedDevice &device);

// {"schema_version": 1, "devices": [...]} in the watcher's order.
std::string devices_document(const std::vector<ov_sdk_client::WatchedDevice> &devices);

// One Server-Sent Event: "event: <name>", the document on one data line,
// and the blank line that ends it.
std::string server_sent_event(std::string_view name, const std::string &document);

// Prometheus text format: ov_device_up, ov_interface_link_up,
// ov_interface_speed_bytes_per_second, ov_device_firmware_info,
// ov_device_poll_duration_seconds and ov_serve_dropped_events_total.
std::string metrics_text(const std::vector<ov_sdk_client::WatchedDevice> &devices, std::uint64_t dropped_events);

}  // namespace ov_client::serve
