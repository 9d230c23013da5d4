// Results and errors as ov_client has always printed them: the text a
// person reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "error.hpp"
#include "results.hpp"

namespace ov_client {

// Writes the result's lines: standard output, except the one notice of an
// interface that does not support an operation, on standard error. Throws
// std::system_error when a write fails.
void render_text(const Result &result);

// Each device's result in order, headed by its serial number, then a
// summary line per device and one per device reached twice.
void render_text(const FleetReport &report);

// The two lines on standard error that end a failed one-shot command: what
// went wrong, then the verdict. Each throws std::system_error when its
// write fails.
void render_failure_cause(const Error &error);
void render_failure_verdict(const Error &error);

// The line on standard error of an interactive command line that failed;
// none for a line the parser refused, as the parser has said why.
void render_line_failure(const Error &error);

// The line on standard error when standard output lost what was written to
// it (`error` is the errno). A failed write is ignored.
void render_lost_output(int error) noexcept;

// The notice on standard error, in both modes, of a scan that found no
// network interface to browse. A failed write is ignored.
void render_no_interface_to_browse() noexcept;

// The serial number as the text output names a device: "S/N:0001234".
std::string serial_label(std::uint64_t serial_number);

// A text a device sent (name, nickname, version, revision) as it may reach a
// terminal or a log: every control character (C0, DEL and C1) is shown as an
// escape, \t, \n and \r by name and the others as \xHH with the code point,
// so a device can neither drive the terminal (titles, clipboard, cursor)
// nor forge lines. So are bytes that are not part of valid UTF-8. Printable
// text passes unchanged.
std::string terminal_text(std::string_view device_text);

// A manufacturing date as "YYYY-MM-DD HH:MM:SS UTC"; absent for a date
// outside the calendar's year range.
std::optional<std::string> utc_text(ov_sdk_protocol::ManufacturingDate date);

}  // namespace ov_client
