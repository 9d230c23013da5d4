// The one place ov_client writes what its commands found: results, errors
// and the library's events, in the form the user chose. Commands return
// values; only this layer turns them into text or JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "error.hpp"
#include "fleet_display.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/firmware.hpp"
#include "results.hpp"
#include "status_reading.hpp"

namespace ov_client {

struct OutputOptions {
    // One JSON document per command on standard output; every other line on
    // standard error.
    bool json = false;
    // Every frame sent and received, on standard error.
    bool trace = false;
};

class Output {
public:
    explicit Output(OutputOptions options = {}) : options_(options) {}

    // A command's result: text, or one JSON document on one line. Throws
    // std::system_error when a write fails.
    void result(const Result &result) const;
    // What a command's outcome shows: its result, if any. In JSON mode a
    // result cut short by an error is not written, so that a document on
    // standard output always means a complete one; a status with every
    // interface tried is complete, its failures under "errors".
    void outcome(const Outcome &outcome) const;
    // How a one-device get-status reads for this output: text blocks written
    // as read, stopping at a failed interface; JSON with every interface.
    device::StatusReading status_reading() const;
    // Each device's result in order, then a summary line per device; in
    // JSON mode one document with an entry per device.
    void fleet(const FleetReport &report) const;
    // The two error lines of a failed one-shot command (and in JSON mode the
    // error object); the program's exit status.
    int command_failed(const Error &error) const;
    // The error line of one interactive line.
    void line_failed(const Error &error) const;
    // A library event: its standard line, a notice, or a traced frame.
    void event(const ov_sdk_client::Event &event) const noexcept;
    // An observer that hands events to this output; it must not outlive it.
    ov_sdk_client::SharedObserver observer() const;
    // What follows a firmware update: a progress bar on standard error, or
    // nothing when `progress` is off. The serial number names the device.
    std::unique_ptr<ov_sdk_client::FirmwareUpdateCallbacks> update_display(
        bool progress, std::optional<std::uint64_t> serial_number = {}) const;
    // What follows a firmware update of several devices (by serial number,
    // in order) on standard error; it draws nothing when `progress` is off.
    std::unique_ptr<FleetUpdateDisplay> fleet_update_display(const std::vector<std::uint64_t> &serial_numbers,
                                                             bool progress) const;

    const OutputOptions &options() const { return options_; }

private:
    // In JSON mode, the failure as one JSON object on standard error.
    void json_error(const Error &error) const;

    OutputOptions options_;
};

}  // namespace ov_client
