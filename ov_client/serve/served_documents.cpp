// The served documents share the CLI's JSON words and the watch events'
// shapes, so a script reads the same keys from either.
#include "served_documents.hpp"

#include <fmt/format.h>

#include "json_words.hpp"
#include "ov_sdk_client/util.hpp"
#include "watch_render.hpp"

namespace ov_client::serve {
namespace {

using ov_sdk_protocol::EthLinkState;

// A label value with the three escapes the text format defines.
std::string label(std::string_view text) {
    // Each backslash, double quote and line feed becomes a two-character escape, and every other
    // byte is copied as is, so a version 1.2"rc comes out as 1.2\"rc.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Every per-device sample starts with this pair, so one device's series can be matched across
// families by serial number and EAN.
std::string identity_labels(const ov_sdk_client::WatchedDevice &d) {
    return fmt::format("serial_number=\"{}\",ean=\"{}\"", ov_sdk_client::format_serial_number(d.serial_number),
                       ean_digits(d.ean));
}

// One metric family: its HELP and TYPE lines come from the three texts, and samples gathers the
// family's lines so they print together under one header.
struct Family {
    const char *name;
    const char *type;
    const char *help;
    std::string samples = {};
};

}  // namespace

// The interfaces array and any error are moved out of watch_device_json's result, so these keys
// have the same shape as in the watch events.
nlohmann::json listed_device(std::size_t index, const ov_sdk_client::WatchedDevice &d) {
    nlohmann::json watched = watch_device_json(d);
    nlohmann::json device = {{"index", index},
                             {"serial_number", d.serial_number},
                             {"serial_number_text", ov_sdk_client::format_serial_number(d.serial_number)},
                             {"ean", ean_digits(d.ean)},
                             {"ean_text", ov_sdk_client::format_ean(d.ean)},
                             {"name", d.name},
                             {"nickname", d.nickname},
                             {"address", d.address},
                             {"firmware_version", d.firmware_version},
                             {"reachable", d.reachable},
                             {"interfaces", std::move(watched["interfaces"])}};
    // No error key is written unless watch_device_json gave one.
    if (watched.contains("error")) device["error"] = std::move(watched["error"]);
    return device;
}

// Each index is the device's position in the vector, so indices run 0 to n-1 in the watcher's
// order.
std::string devices_document(const std::vector<ov_sdk_client::WatchedDevice> &devices) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < devices.size(); ++i) list.push_back(listed_device(i, devices[i]));
    const nlohmann::json document = {{"schema_version", kJsonSchemaVersion}, {"devices", std::move(list)}};
    // Indent -1 gives a single line, which server_sent_event's one data line needs; the replace
    // handler puts the replacement character for invalid UTF-8 instead of throwing.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string server_sent_event(std::string_view name, const std::string &document) {
    return fmt::format("event: {}\ndata: {}\n\n", name, document);
}

std::string metrics_text(const std::vector<ov_sdk_client::WatchedDevice> &devices, std::uint64_t dropped_events) {
    Family up{"ov_device_up", "gauge", "Whether the device answered its last poll."};
    Family link{"ov_interface_link_up", "gauge", "Whether the interface's link is up."};
    // Prometheus counts in base units, bytes among them (as its own node
    // exporter gives a network link's speed); 100 Mbit/s is 12,500,000.
    Family speed{"ov_interface_speed_bytes_per_second", "gauge",
                 "Speed of the interface's link in bytes per second, 0 while it is down."};
    Family firmware{"ov_device_firmware_info", "gauge", "The firmware version the device reports."};
    Family poll{"ov_device_poll_duration_seconds", "gauge", "How long the device's last poll took."};
    Family dropped{"ov_serve_dropped_events_total", "counter",
                   "Events lost because the server's readers fell too far behind."};
    for (const auto &d : devices) {
        const std::string id = identity_labels(d);
        up.samples += fmt::format("ov_device_up{{{}}} {}\n", id, d.reachable ? 1 : 0);
        firmware.samples +=
            fmt::format("ov_device_firmware_info{{{},version=\"{}\"}} 1\n", id, label(d.firmware_version));
        // The poll time is turned into seconds and printed to six decimals, so 1500 microseconds
        // reads 0.001500.
        poll.samples += fmt::format("ov_device_poll_duration_seconds{{{}}} {:.6f}\n", id,
                                    std::chrono::duration<double>(d.poll_time).count());
        // Interfaces are labelled by their position in the device's list, not by a name.
        for (std::size_t i = 0; i < d.interfaces.size(); ++i) {
            const bool is_up = d.interfaces[i].link_state == EthLinkState::Up;
            link.samples += fmt::format("ov_interface_link_up{{{},interface=\"{}\"}} {}\n", id, i, is_up ? 1 : 0);
            // Widened to 64 bits before multiplying by 125,000, so 1000 Mbit/s gives 125,000,000;
            // a link that is not up gives 0 whatever speed it reports.
            const std::uint64_t bytes = is_up ? std::uint64_t{speed_mbps(d.interfaces[i].speed)} * 125'000 : 0;
            speed.samples +=
                fmt::format("ov_interface_speed_bytes_per_second{{{},interface=\"{}\"}} {}\n", id, i, bytes);
        }
    }
    // One unlabelled sample, whatever the number of devices.
    dropped.samples = fmt::format("ov_serve_dropped_events_total {}\n", dropped_events);
    std::string text;
    // The families print in this fixed order, and one with no samples still gets its HELP and TYPE
    // lines.
    for (const Family *family : {&up, &link, &speed, &firmware, &poll, &dropped})
        text += fmt::format("# HELP {0} {1}\n# TYPE {0} {2}\n{3}", family->name, family->help, family->type,
                            family->samples);
    return text;
}

}  // namespace ov_client::serve
