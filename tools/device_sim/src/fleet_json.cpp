// Reading a fleet file: JSON text to FleetSpec. Each key has one reader in a
// table; nlohmann exceptions stop here and come back as error texts.
#include "ov_device_sim/fleet.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

#include "json_fields.hpp"
#include "ov_device_sim/control.hpp"

namespace ov_device_sim {
namespace {

using namespace json_fields;

// A string must pass ean_from_digits. An unsigned JSON number is taken as it is, with no digit
// count checked. Anything else, including a rejected string, gets the error.
std::expected<std::uint64_t, std::string> read_ean(const json &value) {
    if (value.is_string()) {
        if (auto ean = ean_from_digits(value.get_ref<const std::string &>())) {
            return *ean;
        }
    }
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    return std::unexpected(fmt::format("{} is not a 13-digit EAN", value.dump()));
}

// Each row pairs a JSON key with the reader that read_object uses for it.
const Field<InterfaceSpec> kInterfaceFields[] = {
    {"type", member<&InterfaceSpec::type>},
    {"link_state", member<&InterfaceSpec::link_state>},
    {"link_mode", member<&InterfaceSpec::link_mode>},
    {"nickname", member<&InterfaceSpec::nickname>},
    {"configured_link_mode", member<&InterfaceSpec::configured_link_mode>},
    {"supported_link_mode", member<&InterfaceSpec::supported_link_mode>},
    {"tc10_state", member<&InterfaceSpec::tc10_state>},
};

// The port is read into a local first, so a rejected value leaves announce.port_override as it
// was.
Result read_port_override(const json &value, AnnounceSpec &announce) {
    std::uint16_t port = 0;
    if (auto read = assign(value, port); !read) {
        return read;
    }
    announce.port_override = port;
    return {};
}

const Field<AnnounceSpec> kAnnounceFields[] = {
    {"enabled", member<&AnnounceSpec::enabled>},
    {"twice", member<&AnnounceSpec::twice>},
    {"port_override", read_port_override},
    {"extra_addresses_first",
     [](const json &value, AnnounceSpec &a) { return read_text_list(value, a.extra_addresses_first); }},
    {"instance_name", member<&AnnounceSpec::instance_name>},
};

// The fields table is local because the "kind" reader needs fault_kind_from_name. Once all keys
// are read, the fault is rebuilt through Fault::of_kind from the five fields, so the result does
// not depend on key order.
Result read_fault(const json &value, Fault &fault) {
    const Field<Fault> fields[] = {
        {"command", member<&Fault::command>},
        {"kind",
         [](const json &v, Fault &f) -> Result {
             // A kind that is not a string gets the same error as an unknown name.
             auto kind = v.is_string() ? fault_kind_from_name(v.get_ref<const std::string &>())
                                       : std::nullopt;
             if (!kind) {
                 return std::unexpected(fmt::format("{} is not a fault kind", v.dump()));
             }
             f.kind = *kind;
             return {};
         }},
        {"value", member<&Fault::value>},
        {"status", member<&Fault::status>},
        {"once", member<&Fault::once>},
    };
    // Only objects are checked here. Any other value is left to read_object to report.
    if (value.is_object() && !value.contains("kind")) {
        return std::unexpected("a fault needs a \"kind\"");
    }
    if (auto read = read_object<Fault>(value, fault, fields, "fault"); !read) {
        return read;
    }
    fault = Fault::of_kind(fault.kind, fault.command, fault.value, fault.status, fault.once);
    return {};
}

Result read_timeline_step(const json &value, TimelineStep &step) {
    const Field<TimelineStep> fields[] = {
        {"after_ms", member<&TimelineStep::after_ms>},
        {"control", member<&TimelineStep::control>},
    };
    // "control" is required. "after_ms" keeps whatever step held before.
    if (value.is_object() && !value.contains("control")) return std::unexpected("a timeline step needs a \"control\"");
    if (auto read = read_object<TimelineStep>(value, step, fields, "timeline step"); !read) return read;
    // Only the first word, up to the first space, is checked: the control "x y" checks "x". With
    // no space, find returns npos and substr keeps the whole text.
    const std::string_view word = std::string_view(step.control).substr(0, step.control.find(' '));
    if (!is_control_command(word))
        return std::unexpected(fmt::format("\"{}\" is not a control line", step.control));
    return {};
}

// Each key is wrapped as a JSON string and read by the same integer reader as its status. The
// error names the key, and names the code's error before the status's.
Result read_service_status(const json &value, DeviceSpec &device) {
    if (!value.is_object()) {
        return std::unexpected("expected an object of request code to status");
    }
    for (const auto &[key, status] : value.items()) {
        auto code = read_integer<std::uint16_t>(json(key));
        auto answer = read_integer<std::uint16_t>(status);
        if (!code || !answer) {
            return std::unexpected(fmt::format("\"{}\": {}", key, code ? answer.error() : code.error()));
        }
        // The device began as a copy of the defaults, so an entry overrides codes the defaults set
        // and keeps the others.
        device.service_status[*code] = *answer;
    }
    return {};
}

Result read_interface(const json &value, InterfaceSpec &interface) {
    return read_object<InterfaceSpec>(value, interface, kInterfaceFields, "interface");
}

// A pointer-to-member parameter lets all three EAN fields share read_ean.
template <std::uint64_t DeviceSpec::*Member>
Result ean_member(const json &value, DeviceSpec &device) {
    auto ean = read_ean(value);
    if (!ean) {
        return std::unexpected(ean.error());
    }
    device.*Member = *ean;
    return {};
}

// "count" is not part of DeviceSpec: it repeats the entry, and is read
// before the table.
const Field<DeviceSpec> kDeviceFields[] = {
    {"protocol_version", member<&DeviceSpec::protocol_version>},
    {"name", member<&DeviceSpec::name>},
    {"nickname", member<&DeviceSpec::nickname>},
    {"ean", ean_member<&DeviceSpec::ean>},
    {"firmware_ean", ean_member<&DeviceSpec::firmware_ean>},
    {"feature_ean", ean_member<&DeviceSpec::feature_ean>},
    {"serial_number", member<&DeviceSpec::serial_number>},
    {"firmware_version", member<&DeviceSpec::firmware_version>},
    {"bootloader_version", member<&DeviceSpec::bootloader_version>},
    {"pcb_revision", member<&DeviceSpec::pcb_revision>},
    {"manufacturing_date", member<&DeviceSpec::manufacturing_date>},
    {"interfaces", [](const json &v, DeviceSpec &d) { return read_list(v, d.interfaces, read_interface); }},
    {"service_status", read_service_status},
    {"chunk_size", member<&DeviceSpec::chunk_size>},
    {"finalize_status", member<&DeviceSpec::finalize_status>},
    {"chunk_latency_ms", member<&DeviceSpec::chunk_latency_ms>},
    {"finalize_latency_ms", member<&DeviceSpec::finalize_latency_ms>},
    {"firmware_output", member<&DeviceSpec::firmware_output>},
    {"address", member<&DeviceSpec::address>},
    {"port", member<&DeviceSpec::port>},
    {"faults", [](const json &v, DeviceSpec &d) { return read_list(v, d.faults, read_fault); }},
    {"announce",
     [](const json &v, DeviceSpec &d) {
         // The announce object read into is the one the device already holds; for a device entry
         // that is the defaults' copy.
         return read_object<AnnounceSpec>(v, d.announce, kAnnounceFields, "announce");
     }},
    {"request_log_limit", member<&DeviceSpec::request_log_limit>},
    {"timeline", [](const json &v, DeviceSpec &d) { return read_list(v, d.timeline, read_timeline_step); }},
    {"count", [](const json &, DeviceSpec &) -> Result { return {}; }},
};

// One device entry, possibly repeated: serial numbers count up, and so do
// fixed ports.
Result append_devices(const json &entry, const DeviceSpec &defaults, std::vector<DeviceSpec> &out,
                      std::string_view where) {
    // Every key the entry omits keeps the value from "defaults".
    DeviceSpec device = defaults;
    if (auto read = read_object<DeviceSpec>(entry, device, kDeviceFields, where); !read) {
        return read;
    }
    // "count" was skipped by its no-op reader in the table and is read here: it must be from 1 to
    // 65535.
    std::size_t count = 1;
    if (entry.contains("count")) {
        auto n = read_integer<std::size_t>(entry["count"]);
        if (!n || *n == 0 || *n > 65535) {
            return std::unexpected(fmt::format("{}.count: expected 1 to 65535", where));
        }
        count = *n;
    }
    // For example, port 65530 with count 10 needs 65530 + 9 = 65539 and is rejected. A port of 0
    // is not checked.
    if (device.port != 0 && device.port + count - 1 > 65535) {
        return std::unexpected(fmt::format("{}: ports run past 65535", where));
    }
    // Each copy advances the serial by i. A port of 0 stays 0 in every copy.
    for (std::size_t i = 0; i < count; ++i) {
        DeviceSpec copy = device;
        copy.serial_number += i;
        if (copy.port != 0) {
            copy.port = static_cast<std::uint16_t>(copy.port + i);
        }
        out.push_back(std::move(copy));
    }
    return {};
}

// The first pass reads "defaults" and "max_connections_per_device" and rejects unknown keys. It
// skips "devices", which is read afterwards, so the defaults apply to every entry wherever
// "defaults" sits in the object.
std::expected<FleetSpec, std::string> parse_fleet(const json &root) {
    if (!root.is_object()) {
        return std::unexpected("fleet: expected an object");
    }
    FleetSpec fleet;
    DeviceSpec defaults;
    for (const auto &[key, value] : root.items()) {
        Result read;
        if (key == "defaults") {
            read = read_object<DeviceSpec>(value, defaults, kDeviceFields, "defaults");
        } else if (key == "max_connections_per_device") {
            read = assign(value, fleet.max_connections_per_device);
        } else if (key != "devices") {
            read = std::unexpected(fmt::format("fleet: unknown key \"{}\"", key));
        }
        if (!read) {
            return std::unexpected(read.error());
        }
    }
    // The defaults table accepts "count" through its no-op reader, so this check is what rejects
    // it there.
    if (root.contains("defaults") && root["defaults"].contains("count")) {
        return std::unexpected("defaults: \"count\" belongs to a device entry");
    }
    // A missing "devices" reads as an empty list and ends at the no-device error below.
    const json &devices = root.contains("devices") ? root["devices"] : json::array();
    if (!devices.is_array()) {
        return std::unexpected("devices: expected a list");
    }
    // Entries are appended in order, each one's copies together. The first failing entry stops the
    // read, with its error prefixed "devices[i]".
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (auto read = append_devices(devices[i], defaults, fleet.devices, fmt::format("devices[{}]", i));
            !read) {
            return std::unexpected(read.error());
        }
    }
    if (fleet.devices.empty()) {
        return std::unexpected("devices: the fleet has no device");
    }
    return fleet;
}

}  // namespace

// json::parse throws on malformed text, and json accessors inside parse_fleet can also throw
// json::exception. Both come back as error text.
std::expected<FleetSpec, std::string> parse_fleet_json(std::string_view text) {
    try {
        return parse_fleet(json::parse(text));
    } catch (const json::exception &error) {
        return std::unexpected(fmt::format("fleet file: {}", error.what()));
    }
}

// The file is read in 4096-byte blocks until fread returns 0. ferror then tells a read error from
// end of file. An empty file gives empty text, which fails as a parse error.
std::expected<FleetSpec, std::string> load_fleet_file(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::unexpected(fmt::format("cannot open fleet file {}", path));
    }
    std::string text;
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        text.append(block, n);
    }
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::unexpected(fmt::format("cannot read fleet file {}", path));
    }
    return parse_fleet_json(text);
}

}  // namespace ov_device_sim
