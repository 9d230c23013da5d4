// The two renderings of a watch event: one text line like `ip monitor`
// (time, serial number, what changed) and one JSON Lines document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ov_sdk_client/watch.hpp"

namespace ov_client {

// The machine word of a kind of change: "appeared", "link", "nickname", ...
const char *change_word(ov_sdk_client::WatchChange change);

// E.g. "2026-12-14T03:12:07Z 1234567 if0 link down (was up, 100Mbit Full
// Duplex, Leader)". Device texts are escaped for the terminal. No line end.
std::string watch_text_line(const ov_sdk_client::WatchEvent &event);

// A device as the events and documents show it: address, source, texts,
// reachability (and why not) and interfaces.
nlohmann::json watch_device_json(const ov_sdk_client::WatchedDevice &device);

// One JSON object on one line, without the line end.
std::string watch_json_line(const ov_sdk_client::WatchEvent &event);

}  // namespace ov_client
