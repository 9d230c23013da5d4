// Routes results, errors and events to their renderers and streams.
#include "output.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "exit_status.hpp"
#include "frame_trace.hpp"
#include "json_render.hpp"
#include "ov_sdk_client/util.hpp"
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
    if (!options_.json) {
        render_text(report);
        return;
    }
    fmt::print("{}\n", json_line(report));
    for (const FleetEntry &entry : report.entries)
        if (!entry.outcome.status) fmt::print(stderr, "{}\n", json_error_line(entry));
}

int Output::command_failed(const Error &error) const {
    render_failure_cause(error);
    using Kind = Error::Kind;
    if (error.kind == Kind::SessionInputFailed || error.kind == Kind::SomeDevicesFailed ||
        error.kind == Kind::NoDeviceFound || error.kind == Kind::DevicesNotOpened || error.kind == Kind::Interrupted) {
        render_failure_verdict(error);
        json_error(error);
        return error.kind == Kind::Interrupted ? interrupted_status(static_cast<int>(error.number))
                                               : exit_code(ExitStatus::Failure);
    }
    // Kept as it has always been: once a device's or the program's own
    // error has been told, a failed write of the rest is let go, while the
    // lines of a failed session or run over devices fail like any print.
    try {
        render_failure_verdict(error);
        json_error(error);
    } catch (const std::system_error &) {
        // The status still tells the outcome.
    }
    return exit_code(ExitStatus::Failure);
}

void Output::json_error(const Error &error) const {
    if (options_.json) fmt::print(stderr, "{}\n", json_error_line(error));
}

void Output::line_failed(const Error &error) const {
    render_line_failure(error);
    json_error(error);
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
        render_no_interface_to_browse();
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

std::unique_ptr<ov_sdk_client::FirmwareUpdateCallbacks> Output::update_display(
    bool progress, std::optional<std::uint64_t> serial_number) const {
    return std::make_unique<TerminalCallbacks>(
        progress, serial_number ? ov_sdk_client::format_serial_number(*serial_number) : std::string());
}

std::unique_ptr<FleetUpdateDisplay> Output::fleet_update_display(const std::vector<std::uint64_t> &serial_numbers,
                                                                 bool progress) const {
    return std::make_unique<FleetUpdateDisplay>(serial_numbers, progress, stderr);
}

}  // namespace ov_client
