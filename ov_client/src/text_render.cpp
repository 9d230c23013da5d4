// The text forms of the results (the identity block, interface status
// blocks, configurations, the device listing, the fleet report) and of the
// error lines.
#include "text_render.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "eth_config_words.hpp"
#include "overloaded.hpp"
#include "ov_sdk_client/util.hpp"
#include "printed_names.hpp"

namespace ov_client {

namespace {

using ov_sdk_protocol::EthLinkState;

// Only the bytes 'a' to 'z' change; every other byte, including any UTF-8 byte, is copied as it
// is.
std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A failed request shows as its upper-cased fallback text.
std::string or_fallback(const Fetched<std::string> &value, std::string_view fallback) {
    // A fetched value is device text, so it goes through terminal_text to escape controls. A
    // failed fetch shows the program's own ASCII message in capitals: "Failed to read name"
    // becomes "FAILED TO READ NAME", so a failure stands out among real values.
    return value ? terminal_text(*value) : ascii_upper(fallback);
}

// The length of the well-formed UTF-8 sequence starting at `at`, 0 when
// there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // The cast to unsigned char lets the comparisons against 0x80 and above work even where char
    // is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Any ASCII byte counts as a one-byte sequence, controls included; terminal_text decides
    // separately whether to escape it.
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Continuation bytes are 0x80 to 0xBF. The branches below narrow the second byte's range for
    // the leads whose next byte could form an overlong, surrogate or out-of-range value.
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // Leads 0xC0 and 0xC1 would only give overlong two-byte forms, so two-byte sequences start at
    // 0xC2. Lone continuation bytes (0x80 to 0xBF) and leads from 0xF5 up leave length at 0, which
    // makes the byte malformed.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 must be followed by A0 or above, or the character would fit in two bytes. F0 must be
        // followed by 90 or above for the same reason. F4 must be followed by 8F or below, so the
        // value stays at or under U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // A sequence cut off by the end of the text is malformed. For example, "\xE2\x82" at the end
    // gives length 3 with only 2 bytes left, so the result is 0 and the caller escapes the lead
    // alone.
    if (length == 0 || at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    // Every byte after the second only has to be a plain continuation byte.
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Each device gives a line such as "- 2 [S/N:0001234] Name (Nick)". The parenthesised nickname is
// left out when the raw nickname is empty.
void print_listing(const DeviceListing &listing) {
    for (const ListedDevice &d : listing.devices) {
        const std::string name = terminal_text(d.name);
        const std::string label =
            d.nickname.empty() ? name : fmt::format("{} ({})", name, terminal_text(d.nickname));
        fmt::print("- {} [{}] {}\n", d.position, serial_label(d.serial_number), label);
    }
}

// Every field that can fail to be read has its own upper-cased fallback. The whole block is
// assembled in one string and then written at once.
void print_info(const DeviceInfo &info) {
    const std::string name = or_fallback(info.name, "Failed to read name");
    const std::string nickname = or_fallback(info.nickname, "Failed to read nickname");
    const std::string ean = ov_sdk_client::format_ean(info.ean);
    const std::string serial = ov_sdk_client::format_serial_number(info.serial_number);
    // A missing date and a date that utc_text cannot express both end up as the same fallback
    // text.
    const std::string date = (info.manufactured ? utc_text(*info.manufactured) : std::nullopt)
                                 .value_or(ascii_upper("Failed to get manufacturing date"));
    const std::string pcb = or_fallback(info.pcb_revision, "Unable to get pcb revision");
    const std::string firmware = or_fallback(info.firmware_version, "Unable to get firmware version");
    const std::string bootloader = or_fallback(info.bootloader_version, "Unable to get bootloader version");

    // The array holds pointers to the locals above. It is only used inside this function, while
    // they are alive.
    const std::array<std::pair<const char *, const std::string *>, 8> lines{{
        {"Device", &name},
        {"Nickname", &nickname},
        {"EAN", &ean},
        {"Serial Number", &serial},
        {"Manufactured on", &date},
        {"PCB revision", &pcb},
        {"Firmware version", &firmware},
        {"Bootloader version", &bootloader},
    }};
    // One write for the block, labels right-aligned to the longest. The
    // labels are ASCII, so their width is their length: padding by hand
    // spares formatting the width of each (a fleet prints thousands).
    constexpr std::size_t kWidth = 18;
    std::string block;
    block.reserve(512);
    for (const auto &[label, value] : lines) {
        const std::size_t length = std::strlen(label);
        // The max keeps the subtraction from wrapping around if a label were longer than kWidth.
        // For example, "EAN" (3 characters) gets 15 spaces, and "Bootloader version" (18
        // characters) gets none, so all colons line up.
        block.append(std::max(kWidth, length) - length, ' ').append(label, length);
        block.append(": ").append(*value).push_back('\n');
    }
    std::fwrite(block.data(), 1, block.size(), stdout);
}

// Five lines: "Interface k: nickname", type, link state, speed and role (the
// last two "N/A" while the link is down).
void print_interface(const InterfaceState &state) {
    const auto &status = state.status;
    // Speed and role are printed only for EthLinkState::Up. Every other link state prints
    // kNotAvailable for both.
    const bool up = status.link_state == EthLinkState::Up;
    fmt::print("Interface {}: {}\n", state.index, terminal_text(state.nickname));
    fmt::print("\tType: {}\n", interface_type_name(status.interface_type));
    fmt::print("\tState: {}\n", link_state_name(status.link_state));
    fmt::print("\tSpeed: {}\n", up ? speed_name(status.speed) : kNotAvailable);
    fmt::print("\tRole: {}\n", up ? role_name(status.role) : kNotAvailable);
}

void print_config(const EthConfig &shown) {
    // The Aneg word depends on what kind of configuration is shown. A Supported configuration says
    // whether autonegotiation is possible (Yes/No); any other kind says whether it is set
    // (Enabled/Disabled).
    const bool supported = shown.kind == EthConfig::Kind::Supported;
    const auto [speeds, roles] = to_speed_role_strings(shown.config);
    fmt::print("\tSpeeds: {}\n", speeds);
    fmt::print("\tRoles: {}\n", roles);
    fmt::print("\tAneg: {}\n", shown.config.aneg ? (supported ? "Yes" : "Enabled")
                                                  : (supported ? "No" : "Disabled"));
}

// The line that ends the fleet report for one device.
void print_summary_line(const FleetEntry &entry) {
    // A non-empty address marks a device that was named but never opened. Its outcome's error() is
    // read without a check, so such an entry is expected to carry a failed status.
    if (!entry.address.empty()) {
        fmt::print("- [{}] not opened: {}\n", entry.address, error_message(entry.outcome.status.error()));
        return;
    }
    // The prefix is built by hand, for example "- 3 [S/N:0001234]". On success it is written
    // directly with " ok".
    std::string device = "- ";
    device.append(std::to_string(entry.position)).append(" [").append(serial_label(entry.serial_number)).append("]");
    if (entry.outcome.status) {
        device.append(" ok\n");
        std::fwrite(device.data(), 1, device.size(), stdout);
    } else if (const Error &error = entry.outcome.status.error(); error.kind == Error::Kind::NotStarted) {
        fmt::print("{} not started\n", device);
    } else if (error.kind == Error::Kind::ApiError && error.client.kind == ov_sdk_client::Error::Kind::Cancelled) {
        fmt::print("{} interrupted, old firmware kept\n", device);
    } else {
        fmt::print("{} failed: {}\n", device,
                   error.kind == Error::Kind::ApiError ? client_error_message(error.client) : error.debug());
    }
}

// The errors a one-shot command ends with "Error: UnsuccessfulExecution":
// a device's own, and those of a run over devices; any other is one the
// program did not expect.
bool unsuccessful_execution(Error::Kind kind) {
    using Kind = Error::Kind;
    // Only these six kinds count as an unsuccessful run. Any other kind makes
    // render_failure_verdict report an unhandled error instead.
    return kind == Kind::ApiError || kind == Kind::SomeDevicesFailed || kind == Kind::NoDeviceFound ||
           kind == Kind::DevicesNotOpened || kind == Kind::Interrupted || kind == Kind::OpenFileLimit;
}

}  // namespace

std::string serial_label(std::uint64_t serial_number) {
    // The "S/N:" prefix goes before the formatted serial number, giving the form the header
    // documents.
    return "S/N:" + ov_sdk_client::format_serial_number(serial_number);
}

std::string terminal_text(std::string_view device_text) {
    // Most device texts are printable ASCII, shown as they are.
    if (std::all_of(device_text.begin(), device_text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return std::string(device_text);
    std::string shown;
    shown.reserve(device_text.size());
    // Each step consumes either one whole well-formed sequence or exactly one byte, so the loop
    // always moves forward and ends at the text's size.
    for (std::size_t at = 0; at < device_text.size();) {
        const std::size_t length = utf8_sequence(device_text, at);
        const auto lead = static_cast<unsigned char>(device_text[at]);
        // C1 controls are the two-byte sequences C2 80 to C2 9F.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(device_text[at + 1]) <= 0x9F;
        if (length == 0 || c1 || lead < 0x20 || lead == 0x7F) {
            // The escape shows the code point. For a C1 control this is the second byte (C2 85 is
            // U+0085, shown as "\x85"). For a control or a malformed byte it is the byte itself,
            // so a lone 0xFF becomes "\xff".
            const unsigned char shown_as = c1 ? static_cast<unsigned char>(device_text[at + 1]) : lead;
            switch (shown_as) {
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            default: fmt::format_to(std::back_inserter(shown), "\\x{:02x}", shown_as);
            }
            // A malformed byte advances by one, so the bytes after it are checked again as
            // possible sequence starts.
            at += length == 0 ? 1 : length;
            continue;
        }
        shown.append(device_text.substr(at, length));
        at += length;
    }
    return shown;
}

// Calendar text from a time_t: a time_point would be formatted in local
// time and cannot hold dates past 2262.
std::optional<std::string> utc_text(ov_sdk_protocol::ManufacturingDate date) {
    // The duration's count is taken as seconds since the Unix epoch and passed to the general
    // formatter below.
    const auto seconds = static_cast<std::time_t>(date.time_since_epoch().count());
    // From 1970 to 9999, digits placed by hand: a fleet prints one date per
    // device, and the general formatting costs twenty times as much.
    constexpr std::time_t kYear10000 = 253'402'300'800;
    // Negative times and years from 10000 on miss the fast path, so every field fits the
    // fixed-width template.
    if (seconds >= 0 && seconds < kYear10000) {
        // The date is cut into whole days plus the time within the day. For example, 90'061
        // seconds is day 1 plus 3'661 seconds, giving 1970-01-02 01:01:01.
        const auto day = std::chrono::floor<std::chrono::days>(date);
        const std::chrono::year_month_day ymd{day};
        const std::chrono::hh_mm_ss time{date - day};
        std::string text = "0000-00-00 00:00:00 UTC";
        // put writes digits right to left, ending before index `end`, and stops when the value
        // reaches 0. Leading zeros therefore come from the template: month 3 gives put(7, 3),
        // which writes '3' at index 6 and yields "03". A value of 0 writes nothing and leaves
        // "00".
        const auto put = [&](std::size_t end, unsigned value) {
            for (std::size_t at = end; value != 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
        };
        put(4, static_cast<unsigned>(static_cast<int>(ymd.year())));
        put(7, static_cast<unsigned>(ymd.month()));
        put(10, static_cast<unsigned>(ymd.day()));
        put(13, static_cast<unsigned>(time.hours().count()));
        put(16, static_cast<unsigned>(time.minutes().count()));
        put(19, static_cast<unsigned>(time.seconds().count()));
        return text;
    }
    try {
        // fmt::gmtime throws fmt::format_error when the time cannot be converted. The date is then
        // reported as absent, and callers print their fallback.
        return fmt::format("{:%F %T} UTC", fmt::gmtime(seconds));
    } catch (const fmt::format_error &) {
        return std::nullopt;
    }
}

void render_text(const Result &result) {
    // Done and FirmwareUpdated print nothing in the text form.
    std::visit(Overloaded{
                   [](const Done &) {},
                   [](const FirmwareUpdated &) {},
                   [](const DeviceListing &r) { print_listing(r); },
                   [](const TextResult &r) { fmt::print("{}\n", terminal_text(r.text)); },
                   [](const DeviceInfo &r) { print_info(r); },
                   [](const DeviceStatus &r) {
                       // A status with `shown` set prints nothing here. Otherwise every interface
                       // block is printed in order.
                       if (r.shown) return;
                       for (const InterfaceState &state : r.interfaces) print_interface(state);
                   },
                   [](const InterfaceState &r) { print_interface(r); },
                   [](const EthConfig &r) { print_config(r); },
                   [](const NotSupportedByInterface &) {
                       fmt::print(stderr, "This interface does not support this operation\n");
                   },
                   [](const Tc10State &r) { fmt::print("Tc10 State: {}\n", tc10_state_name(r.state)); },
               },
               result);
}

void render_text(const FleetReport &report) {
    for (const FleetEntry &entry : report.entries) {
        // Entries without a result, or whose result is Done, get no heading and no output in this
        // part. Their summary line still appears below.
        if (!entry.outcome.result || std::holds_alternative<Done>(*entry.outcome.result)) continue;
        std::string heading = "[";
        heading.append(serial_label(entry.serial_number)).append("]\n");
        std::fwrite(heading.data(), 1, heading.size(), stdout);
        render_text(*entry.outcome.result);
    }
    // Successes are entries minus failures(), so 5 entries with 2 failures print "3 of 5".
    // Duplicates are a separate list and are not counted.
    fmt::print("Summary: {} of {} devices succeeded\n", report.entries.size() - report.failures(),
               report.entries.size());
    for (const FleetEntry &entry : report.entries) print_summary_line(entry);
    // Each device reached a second time gets its own line after the per-device summaries, naming
    // the entry it repeats.
    for (const SameDevice &same : report.duplicates)
        fmt::print("- {} [{}] same device as {}, taken once\n", same.position, serial_label(same.serial_number),
                   same.same_as);
}

void render_failure_cause(const Error &error) {
    // A failed read of standard input has its own wording. The listed execution errors print their
    // message, and any other kind prints its debug form.
    if (error.kind == Error::Kind::SessionInputFailed) {
        fmt::print(stderr, "An error occurred trying to read line from stdin, aborting\n");
    } else if (unsuccessful_execution(error.kind)) {
        fmt::print(stderr, "An error occurred: {}\n", error_message(error));
    } else {
        fmt::print(stderr, "An unhandled error occurred: {}\n", error.debug());
    }
}

void render_failure_verdict(const Error &error) {
    // For a failed input read, the error's own text takes the place of the verdict line.
    if (error.kind == Error::Kind::SessionInputFailed) {
        fmt::print(stderr, "Error details: {}\n", error.text);
        return;
    }
    // The verdict only says whether the failure was one of the expected kinds; the specific cause
    // was already printed by render_failure_cause.
    const Error verdict = unsuccessful_execution(error.kind) ? Error::unsuccessful_execution() : Error::unhandled();
    fmt::print(stderr, "Error: {}\n", verdict.debug());
}

void render_line_failure(const Error &error) {
    using Kind = Error::Kind;
    // Kinds a user can act on print just their message. An API error gets a special line only when
    // the firmware's protocol version lacks the call; other API errors go to the generic line. A
    // command parse error prints nothing, because the parser has already reported it.
    switch (error.kind) {
    case Kind::InvalidIndex:
    case Kind::DeviceNotFound:
    case Kind::InvalidInterface:
    case Kind::ConfigParseError:
    case Kind::SomeDevicesFailed:
    case Kind::NoDeviceFound:
    case Kind::DevicesNotOpened:
    case Kind::Interrupted:
    case Kind::NotStarted:
    case Kind::OpenFileLimit:
        fmt::print(stderr, "{}\n", error_message(error));
        return;
    case Kind::ApiError:
        if (error.client.kind == ov_sdk_client::Error::Kind::ApiNotAvailableInProtocolVersion) {
            fmt::print(stderr,
                       "API call failed, this operation is not supported by the firmware on "
                       "this device\n");
            return;
        }
        break;
    case Kind::CommandParseError:
        return;
    case Kind::IoStreamError:
    case Kind::ArgsConversionError:
    case Kind::UnsuccessfulExecution:
    case Kind::UnhandledError:
    case Kind::SessionInputFailed:
        break;
    }
    // Every kind that reaches here, including API errors other than a missing protocol call, is
    // shown through its debug text.
    fmt::print(stderr, "Encountered an error: {}\n", error.debug());
}

void render_no_interface_to_browse() noexcept {
    // The result of fputs is ignored, as the function is noexcept and has no way to report a
    // failure.
    std::fputs("No network interface could be browsed for devices: none is up and multicast-capable\n", stderr);
}

void render_lost_output(int error) noexcept {
    // std::strerror turns the errno value passed in into its system message.
    std::fprintf(stderr, "Failed to write to standard output: %s\n", std::strerror(error));
}

}  // namespace ov_client
