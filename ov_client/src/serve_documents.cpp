// The served documents share the watch events' words and JSON shapes.
#include "serve_documents.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ov_sdk_client/util.hpp"
#include "watch_render.hpp"
#include "json_words.hpp"

namespace ov_client {
namespace {

using ov_sdk_protocol::EthLinkState;

// A label value with the three escapes the text format defines.
std::string label(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string identity_labels(const ov_sdk_client::WatchedDevice &d) {
    return fmt::format("serial=\"{}\",ean=\"{}\"", ov_sdk_client::format_serial_number(d.serial_number),
                       ean_digits(d.ean));
}

}  // namespace

// Starts from the watch events' JSON for the device and adds the serial number both as a number
// and as text, plus the EAN digits; with no devices the array is empty.
std::string devices_document(const std::vector<ov_sdk_client::WatchedDevice> &devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto &d : devices) {
        nlohmann::json device = watch_device_json(d);
        device["serial_number"] = d.serial_number;
        device["serial_number_text"] = ov_sdk_client::format_serial_number(d.serial_number);
        device["ean"] = ean_digits(d.ean);
        list.push_back(std::move(device));
    }
    const nlohmann::json document = {{"schema_version", kJsonSchemaVersion}, {"devices", std::move(list)}};
    // The output is compact with non-ASCII kept as is; the replace handler turns invalid UTF-8 in
    // device texts into U+FFFD instead of making dump throw.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string server_sent_event(const ov_sdk_client::WatchEvent &event) {
    return fmt::format("event: {}\ndata: {}\n\n", change_word(event.change), watch_json_line(event));
}

// Each metric family gathers its HELP and TYPE lines and then every device's samples in its own
// string; joining them at the end keeps each family's samples together under its header.
std::string metrics_text(const std::vector<ov_sdk_client::WatchedDevice> &devices) {
    std::string up = "# HELP ov_device_up Whether the device answered its last poll.\n# TYPE ov_device_up gauge\n";
    std::string link =
        "# HELP ov_interface_link_up Whether the interface's link is up.\n# TYPE ov_interface_link_up gauge\n";
    std::string speed =
        "# HELP ov_interface_speed_bits_per_second Speed of the interface's link, 0 while it is down.\n"
        "# TYPE ov_interface_speed_bits_per_second gauge\n";
    std::string firmware =
        "# HELP ov_device_firmware_info The firmware version the device reports.\n"
        "# TYPE ov_device_firmware_info gauge\n";
    std::string poll =
        "# HELP ov_device_poll_duration_seconds How long the device's last poll took.\n"
        "# TYPE ov_device_poll_duration_seconds gauge\n";
    for (const auto &d : devices) {
        const std::string id = identity_labels(d);
        up += fmt::format("ov_device_up{{{}}} {}\n", id, d.reachable ? 1 : 0);
        // An info metric: the value is always 1 and the version rides in an escaped label.
        firmware += fmt::format("ov_device_firmware_info{{{},version=\"{}\"}} 1\n", id, label(d.firmware_version));
        poll += fmt::format("ov_device_poll_duration_seconds{{{}}} {:.6f}\n", id,
                            std::chrono::duration<double>(d.poll_time).count());
        for (std::size_t i = 0; i < d.interfaces.size(); ++i) {
            const bool is_up = d.interfaces[i].link_state == EthLinkState::Up;
            // The interface label is its index in the device's list, counting from 0.
            link += fmt::format("ov_interface_link_up{{{},interface=\"{}\"}} {}\n", id, i, is_up ? 1 : 0);
            // The Mbps value is widened to 64 bits before scaling and is 0 unless the link is Up,
            // so 1000 Mbps up gives 1000000000.
            const std::uint64_t bits = is_up ? std::uint64_t{speed_mbps(d.interfaces[i].speed)} * 1'000'000 : 0;
            speed += fmt::format("ov_interface_speed_bits_per_second{{{},interface=\"{}\"}} {}\n", id, i, bits);
        }
    }
    return up + link + speed + firmware + poll;
}

}  // namespace ov_client
