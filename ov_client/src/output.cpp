// Routes results, errors and events to their renderers and streams.
#include "output.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "frame_trace.hpp"
#include "json_render.hpp"
#include "text_render.hpp"
#include "update_callbacks.hpp"

namespace ov_client {

void Output::result(const Result &result) const {
    // The notice of an unsupported operation goes to standard error in both
    // modes; render_text writes nothing else for it.
    if (!options_.json || std::holds_alternative<NotSupportedByInterface>(result)) render_text(result);
    if (options_.json) fmt::print("{}\n", json_line(result));
}

void Output::outcome(const Outcome &outcome) const {
    if (!outcome.result) return;
    if (options_.json && !outcome.status) return;
    result(*outcome.result);
}

void Output::fleet(const FleetReport &report) const {
    if (options_.json) {
        fmt::print("{}\n", json_line(report));
        return;
    }
    for (const FleetEntry &entry : report.entries) {
        if (!entry.outcome.result || std::holds_alternative<Done>(*entry.outcome.result)) continue;
        fmt::print("[S/N:{:07}]\n", entry.serial_number);
        result(*entry.outcome.result);
    }
    fmt::print("Summary: {} of {} devices succeeded\n", report.entries.size() - report.failures(),
               report.entries.size());
    for (const FleetEntry &entry : report.entries) {
        if (entry.outcome.status) {
            fmt::print("- {} [S/N:{:07}] ok\n", entry.position, entry.serial_number);
        } else {
            const Error &error = entry.outcome.status.error();
            fmt::print("- {} [S/N:{:07}] failed: {}\n", entry.position, entry.serial_number,
                       error.kind == Error::Kind::ApiError ? client_error_message(error.client) : error.debug());
        }
    }
    for (const SameDevice &same : report.duplicates)
        fmt::print("- {} [S/N:{:07}] same device as {}, taken once\n", same.position, same.serial_number,
                   same.same_as);
}

int Output::command_failed(const Error &error) const {
    if (error.kind == Error::Kind::SessionInputFailed) {
        fmt::print(stderr, "An error occurred trying to read line from stdin, aborting\n");
        fmt::print(stderr, "Error details: {}\n", error.text);
        return 1;
    }
    if (error.kind == Error::Kind::SomeDevicesFailed) {
        fmt::print(stderr, "An error occurred: {} of the devices failed\n", error.number);
        fmt::print(stderr, "Error: {}\n", Error::unsuccessful_execution().debug());
        return 1;
    }
    Error final_error = Error::unhandled();
    if (error.kind == Error::Kind::ApiError) {
        fmt::print(stderr, "An error occurred: {}\n", client_error_message(error.client));
        final_error = Error::unsuccessful_execution();
    } else {
        fmt::print(stderr, "An unhandled error occurred: {}\n", error.debug());
    }
    try {
        fmt::print(stderr, "Error: {}\n", final_error.debug());
    } catch (const std::system_error &) {
        // The status still tells the outcome.
    }
    return 1;
}

void Output::line_failed(const Error &error) const {
    using Kind = Error::Kind;
    switch (error.kind) {
    case Kind::InvalidIndex:
        fmt::print(stderr, "Device index {} is out of range\n", error.number);
        return;
    case Kind::DeviceNotFound:
        fmt::print(stderr, "Unable to find device with serial number {}\n", error.number);
        return;
    case Kind::InvalidInterface:
        fmt::print(stderr, "Unable to find interface with index {}\n", error.number);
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
    case Kind::ConfigParseError:
        fmt::print(stderr, "{}\n", error.text);
        return;
    case Kind::IoStreamError:
    case Kind::ArgsConversionError:
    case Kind::UnsuccessfulExecution:
    case Kind::UnhandledError:
    case Kind::SessionInputFailed:
        break;
    case Kind::SomeDevicesFailed:
        fmt::print(stderr, "{} of the devices failed\n", error.number);
        return;
    }
    fmt::print(stderr, "Encountered an error: {}\n", error.debug());
}

void Output::event(const ov_sdk_client::Event &event) const noexcept {
    if (const auto *frame = std::get_if<ov_sdk_client::FrameEvent>(&event)) {
        if (!options_.trace) return;
        try {
            const std::string line = trace_line(*frame);
            (void)std::fwrite(line.data(), 1, line.size(), stderr);
        } catch (...) {
            // A trace line that cannot be made is left out; the command goes on.
        }
        return;
    }
    if (std::holds_alternative<ov_sdk_client::NoInterfaceToBrowse>(event)) {
        std::fputs("No network interface could be browsed for devices: none is up and multicast-capable\n",
                   stderr);
        return;
    }
    if (!options_.json) {
        ov_sdk_client::print_standard_event(event);
        return;
    }
    // Standard output carries only the JSON document.
    try {
        const std::string line = ov_sdk_client::standard_event_line(event);
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Out of memory for a diagnostic line: the line is dropped.
    }
}

ov_sdk_client::SharedObserver Output::observer() const {
    return std::make_shared<const ov_sdk_client::Observer>(
        [this](const ov_sdk_client::Event &event) { this->event(event); });
}

std::unique_ptr<ov_sdk_client::FirmwareUpdateCallbacks> Output::update_display(bool progress) const {
    return std::make_unique<TerminalCallbacks>(progress);
}

}  // namespace ov_client
