// Routes results, errors and events to their renderers and streams.
#include "output.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "frame_trace.hpp"
#include "interrupts.hpp"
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
    // A status read with every interface tried is whole, failures included.
    // So is an interrupted update, which says it did not update.
    const bool whole = std::holds_alternative<DeviceStatus>(*outcome.result) ||
                       std::holds_alternative<FirmwareUpdated>(*outcome.result);
    if (options_.json && !outcome.status && !whole) return;
    result(*outcome.result);
}

device::StatusReading Output::status_reading() const {
    if (options_.json) return {nullptr, true};
    return {[](const InterfaceState &state) { render_text(state); }, false};
}

void Output::fleet(const FleetReport &report) const {
    if (options_.json) {
        fmt::print("{}\n", json_line(report));
        for (const FleetEntry &entry : report.entries) {
            if (entry.outcome.status) continue;
            Error error = entry.outcome.status.error();
            if (entry.address.empty()) error.device = entry.serial_number;
            fmt::print(stderr, "{}\n", json_error_line(error, entry.address));
        }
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
        if (!entry.address.empty()) {
            fmt::print("- [{}] not opened: {}\n", entry.address, error_message(entry.outcome.status.error()));
        } else if (entry.outcome.status) {
            fmt::print("- {} [S/N:{:07}] ok\n", entry.position, entry.serial_number);
        } else if (const Error &error = entry.outcome.status.error(); error.kind == Error::Kind::NotStarted) {
            fmt::print("- {} [S/N:{:07}] not started\n", entry.position, entry.serial_number);
        } else if (error.kind == Error::Kind::ApiError && error.client.kind == ov_sdk_client::Error::Kind::Cancelled) {
            fmt::print("- {} [S/N:{:07}] interrupted, old firmware kept\n", entry.position, entry.serial_number);
        } else {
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
        json_error(error);
        return 1;
    }
    using Kind = Error::Kind;
    if (error.kind == Kind::SomeDevicesFailed || error.kind == Kind::NoDeviceFound ||
        error.kind == Kind::DevicesNotOpened || error.kind == Kind::Interrupted) {
        fmt::print(stderr, "An error occurred: {}\n", error_message(error));
        fmt::print(stderr, "Error: {}\n", Error::unsuccessful_execution().debug());
        json_error(error);
        return error.kind == Kind::Interrupted ? interrupted_status(static_cast<int>(error.number)) : 1;
    }
    Error final_error = Error::unhandled();
    if (error.kind == Kind::ApiError) {
        fmt::print(stderr, "An error occurred: {}\n", client_error_message(error.client));
        final_error = Error::unsuccessful_execution();
    } else {
        fmt::print(stderr, "An unhandled error occurred: {}\n", error.debug());
    }
    try {
        fmt::print(stderr, "Error: {}\n", final_error.debug());
        json_error(error);
    } catch (const std::system_error &) {
        // The status still tells the outcome.
    }
    return 1;
}

void Output::json_error(const Error &error) const {
    if (options_.json) fmt::print(stderr, "{}\n", json_error_line(error));
}

void Output::line_failed(const Error &error) const {
    line_failed_text(error);
    json_error(error);
}

void Output::line_failed_text(const Error &error) const {
    using Kind = Error::Kind;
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
    fmt::print(stderr, "Encountered an error: {}\n", error.debug());
}

void Output::event(const ov_sdk_client::Event &event) const noexcept {
    const auto *frame = std::get_if<ov_sdk_client::FrameEvent>(&event);
    const auto *connection = std::get_if<ov_sdk_client::ConnectionEvent>(&event);
    if (frame || connection) {
        if (!options_.trace) return;
        try {
            const std::string line = frame ? trace_line(*frame) : trace_line(*connection);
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
        std::string line = ov_sdk_client::standard_event_line(event);
        if (const auto *failed = std::get_if<ov_sdk_client::DeviceOpenFailed>(&event))
            line += json_error_line(Error::api(failed->error), failed->address) + "\n";
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Out of memory for a diagnostic line: the line is dropped.
    }
}

ov_sdk_client::SharedObserver Output::observer() const {
    auto observer =
        std::make_shared<ov_sdk_client::Observer>([this](const ov_sdk_client::Event &event) { this->event(event); });
    // Frames are shown only when traced: otherwise every request would
    // build two events for nothing.
    observer->wants_frames = options_.trace;
    return observer;
}

std::unique_ptr<ov_sdk_client::FirmwareUpdateCallbacks> Output::update_display(bool progress,
                                                                               std::string label) const {
    return std::make_unique<TerminalCallbacks>(progress, std::move(label));
}

}  // namespace ov_client
