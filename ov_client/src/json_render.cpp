// The JSON forms of the results. Keys are stable, lower case with
// underscores, one key for one fact in every document; an enumeration is a
// machine word (json_words.hpp) beside its display text under "<key>_text";
// a value a device could not give is null, and its reason is under
// "errors".
#include "json_render.hpp"

#include <ctime>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "error.hpp"
#include "json_words.hpp"
#include "overloaded.hpp"
#include "ov_sdk_client/util.hpp"
#include "printed_names.hpp"

namespace ov_client {

namespace {

using nlohmann::json;
using ov_sdk_protocol::EthLinkState;

// ISO 8601 in UTC; absent for a date past the calendar's year range, which a
// device's 64-bit seconds can reach.
std::optional<std::string> iso_utc(ov_sdk_protocol::ManufacturingDate date) {
    // fmt::gmtime throws format_error for a time it cannot convert, and the catch turns that into
    // an absent value.
    const auto seconds = static_cast<std::time_t>(date.time_since_epoch().count());
    try {
        return fmt::format("{:%FT%TZ}", fmt::gmtime(seconds));
    } catch (const fmt::format_error &) {
        return std::nullopt;
    }
}

// The client library's error as its kind name and its message.
json client_error(const ov_sdk_client::Error &error) {
    return {{"kind", ov_sdk_client::kind_name(error.kind)}, {"message", client_error_message(error)}};
}

// The program's own error as its kind word and its message.
json program_error(const Error &error) {
    return {{"kind", error_kind_word(error)}, {"message", error_message(error)}};
}

// Every document a script reads starts its life here, so that none goes out
// without the version of its words.
json versioned(json document) {
    // Set last, so it replaces any schema_version key the document already had.
    document["schema_version"] = kJsonSchemaVersion;
    return document;
}

// An indent of -1 writes one line with no line breaks. Non-ASCII text is kept as UTF-8, and
// invalid UTF-8 is replaced with U+FFFD instead of making dump throw.
std::string dump(const json &document) { return document.dump(-1, ' ', false, json::error_handler_t::replace); }

// Sets `key` to the value, or to null with the reason under errors[key].
template <class T>
void put_fetched(json &document, const char *key, const Fetched<T> &value) {
    if (value) {
        document[key] = *value;
        return;
    }
    document[key] = nullptr;
    // Indexing "errors" creates the object on first use. A document therefore gains "errors" only
    // when some value failed, unless the caller set it beforehand, as info does.
    document["errors"][key] = client_error(value.error());
}

json identity(std::uint64_t serial_number, std::uint64_t ean) {
    // The serial number appears both as the raw number and as its display text, and the EAN both
    // as digits and as its display text.
    return {{"serial_number", serial_number},
            {"serial_number_text", ov_sdk_client::format_serial_number(serial_number)},
            {"ean", ean_digits(ean)},
            {"ean_text", ov_sdk_client::format_ean(ean)}};
}

json listing(const DeviceListing &listing) {
    json devices = json::array();
    for (const ListedDevice &d : listing.devices) {
        // The position comes first. update then merges the identity keys into the same object.
        json device = {{"index", d.position}};
        device.update(identity(d.serial_number, d.ean));
        device["name"] = d.name;
        device["nickname"] = d.nickname;
        device["address"] = d.address;
        devices.push_back(std::move(device));
    }
    return {{"devices", std::move(devices)}};
}

json info(const DeviceInfo &info) {
    json document = identity(info.serial_number, info.ean);
    // Set to an empty object up front, so the info document always has "errors", even for a device
    // read whole.
    document["errors"] = json::object();
    put_fetched(document, "name", info.name);
    put_fetched(document, "nickname", info.nickname);
    if (info.manufactured) {
        const auto date = iso_utc(*info.manufactured);
        // A date that is fetched but out of range gets a null date while its seconds are still
        // given, and no entry is made under "errors".
        document["manufacturing_date"] = date ? json(*date) : json(nullptr);
        document["manufacturing_date_seconds"] = info.manufactured->time_since_epoch().count();
    } else {
        document["manufacturing_date"] = nullptr;
        document["manufacturing_date_seconds"] = nullptr;
        // When the date could not be fetched, both keys are null and the reason goes under
        // errors.manufacturing_date.
        document["errors"]["manufacturing_date"] = client_error(info.manufactured.error());
    }
    put_fetched(document, "pcb_revision", info.pcb_revision);
    put_fetched(document, "firmware_version", info.firmware_version);
    put_fetched(document, "bootloader_version", info.bootloader_version);
    return document;
}

// A speed as its two facts and its display text; the same keys in the
// status of a link and in the lists of a configuration.
json speed(ov_sdk_protocol::EthLinkSpeed speed) {
    return {{"speed_mbps", speed_mbps(speed)}, {"duplex", duplex_word(speed)}, {"speed_text", speed_name(speed)}};
}

// Speed and role are null while the link is down, where the text shows N/A.
json interface_state(const InterfaceState &state) {
    const auto &status = state.status;
    json document = {{"index", state.index},
                     {"nickname", state.nickname},
                     {"type", interface_type_word(status.interface_type)},
                     {"type_text", interface_type_name(status.interface_type)},
                     {"link", link_word(status.link_state)},
                     {"link_text", link_state_name(status.link_state)}};
    // Any link state other than Up nulls the same five keys that the Up branch fills, so every
    // interface document has the same set of keys.
    if (status.link_state == EthLinkState::Up) {
        document.update(speed(status.speed));
        document["role"] = role_word(status.role);
        document["role_text"] = role_name(status.role);
    } else {
        for (const char *key : {"speed_mbps", "duplex", "speed_text", "role", "role_text"}) document[key] = nullptr;
    }
    return document;
}

json config(const ov_sdk_protocol::EthInterfaceConfig &config) {
    json speeds = json::array();
    for (const auto each : config.speeds) speeds.push_back(speed(each));
    json roles = json::array();
    json roles_text = json::array();
    // roles and roles_text are filled in step, so roles[i] and roles_text[i] always name the same
    // role.
    for (const auto role : config.roles) {
        roles.push_back(role_word(role));
        roles_text.push_back(role_name(role));
    }
    return {{"speeds", std::move(speeds)},
            {"roles", std::move(roles)},
            {"roles_text", std::move(roles_text)},
            {"aneg", config.aneg}};
}

}  // namespace

json to_json(const Result &result) {
    // Each result kind gets its own shape, and versioned adds schema_version to every one of them.
    return versioned(std::visit(Overloaded{
                          [](const Done &) -> json {
                              return {{"ok", true}};
                          },
                          [](const FirmwareUpdated &r) -> json {
                              return {{"updated", r.updated}, {"bytes", r.bytes}};
                          },
                          [](const DeviceListing &r) { return listing(r); },
                          [](const TextResult &r) -> json {
                              // The key follows the field, for example {"nickname": "lab"}.
                              return {{r.field == TextResult::Field::Name ? "name" : "nickname", r.text}};
                          },
                          [](const DeviceInfo &r) { return info(r); },
                          [](const DeviceStatus &r) -> json {
                              json interfaces = json::array();
                              for (const InterfaceState &state : r.interfaces)
                                  interfaces.push_back(interface_state(state));
                              json document{{"interfaces", std::move(interfaces)}};
                              // Only where an interface failed, so that the
                              // document of a device read whole is unchanged.
                              for (const InterfaceFailure &failure : r.failures)
                                  document["errors"][std::to_string(failure.index)] = client_error(failure.error);
                              return document;
                          },
                          [](const InterfaceState &r) { return interface_state(r); },
                          [](const EthConfig &r) -> json {
                              // A supported set is nested under "supported", the same key that
                              // NotSupportedByInterface sets to null. The configuration in force
                              // is placed at the top level.
                              if (r.kind == EthConfig::Kind::Supported)
                                  return {{"supported", config(r.config)}};
                              return config(r.config);
                          },
                          [](const NotSupportedByInterface &) -> json {
                              return {{"supported", nullptr}};
                          },
                          [](const Tc10State &r) -> json {
                              // The raw code is given beside the word and the text, so a state
                              // without a known word still carries its number.
                              return {{"state", tc10_state_word(r.state)},
                                      {"state_text", tc10_state_name(r.state)},
                                      {"code", r.state.value}};
                          },
                      },
                      result));
}

std::string json_line(const FleetReport &report) {
    json devices = json::array();
    for (const FleetEntry &entry : report.entries) {
        json one;
        // An empty address marks a device opened from the list, which has a serial number and a
        // position. A set address marks one that was never opened.
        if (entry.address.empty()) {
            one = {{"serial_number", entry.serial_number},
                   {"serial_number_text", ov_sdk_client::format_serial_number(entry.serial_number)},
                   {"index", entry.position}};
        } else {
            // Never opened: no serial number, no place in the device list.
            one = {{"serial_number", nullptr},
                   {"serial_number_text", nullptr},
                   {"index", nullptr},
                   {"address", entry.address}};
        }
        // "ok" mirrors the status. A failure adds "error"; a success adds "result" only when it
        // has one, so a success without a result shows only "ok".
        one["ok"] = static_cast<bool>(entry.outcome.status);
        if (!entry.outcome.status) {
            one["error"] = program_error(entry.outcome.status.error());
        } else if (entry.outcome.result) {
            one["result"] = to_json(*entry.outcome.result);
        }
        devices.push_back(std::move(one));
    }
    // For example, 5 entries with 2 failures give succeeded 3 and failed 2.
    const std::size_t failed = report.failures();
    json document{{"devices", std::move(devices)},
                  {"succeeded", report.entries.size() - failed},
                  {"failed", failed}};
    // Only when a device was reached twice, so that other documents keep
    // their keys.
    if (!report.duplicates.empty()) {
        json duplicates = json::array();
        for (const SameDevice &same : report.duplicates)
            duplicates.push_back({{"index", same.position},
                                  {"serial_number", same.serial_number},
                                  {"serial_number_text", ov_sdk_client::format_serial_number(same.serial_number)},
                                  {"same_as", same.same_as}});
        document["duplicates"] = std::move(duplicates);
    }
    return dump(versioned(std::move(document)));
}

// to_json has already added schema_version, so only the dump is needed here.
std::string json_line(const Result &result) { return dump(to_json(result)); }

std::string json_error_line(const Error &error, const std::string &address) {
    json inner = program_error(error);
    // The error's own device comes first. For DeviceNotFound the error's number is used; otherwise
    // the key is null.
    inner["serial_number"] = error.device ? json(*error.device)
                      : error.kind == Error::Kind::DeviceNotFound ? json(error.number)
                                                                  : json(nullptr);
    // The address is added only when one was given, so other error lines keep their keys.
    if (!address.empty()) inner["address"] = address;
    return dump(versioned(json{{"error", std::move(inner)}}));
}

std::string json_error_line(const FleetEntry &entry) {
    // The caller must pass a failed entry, since error() requires the status to hold an error. The
    // error is copied so that the device can be set without changing the entry.
    Error error = entry.outcome.status.error();
    // An entry reached through the device list gets its serial number on the error. An entry known
    // only by its address keeps whatever device the error already had.
    if (entry.address.empty()) error.device = entry.serial_number;
    return json_error_line(error, entry.address);
}

}  // namespace ov_client
