// What `ov_client serve` answers with, read from the watcher's state model:
// the device list as JSON, the events as Server-Sent Events, and the
// Prometheus metrics. No I/O.
#pragma once

#include <string>
#include <vector>

#include "ov_sdk_client/watch.hpp"

namespace ov_client {

// {"schema_version": 1, "devices": [...]}, each device with its identity,
// texts, reachability and interfaces in the watch events' words.
std::string devices_document(const std::vector<ov_sdk_client::WatchedDevice> &devices);

// One event as a Server-Sent Event: "event: <change word>", the event's JSON
// Lines document as data, and the blank line that ends it.
std::string server_sent_event(const ov_sdk_client::WatchEvent &event);

// Prometheus text format: ov_device_up, ov_interface_link_up,
// ov_interface_speed_bits_per_second, ov_device_firmware_info and
// ov_device_poll_duration_seconds, identity in labels.
std::string metrics_text(const std::vector<ov_sdk_client::WatchedDevice> &devices);

}  // namespace ov_client
