// Results as JSON for scripts: one document per result, each with its
// "schema_version", machine words beside the text output's words, numbers
// as numbers. docs/json.md describes every document, docs/schemas holds
// the schema of each.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "results.hpp"

namespace ov_client {

nlohmann::json to_json(const Result &result);

// The result's document on one line, without the newline. Text that is not
// valid UTF-8 (a device may send any bytes) has its bad bytes replaced by
// U+FFFD rather than making the document invalid.
std::string json_line(const Result &result);

// The report of a command run over several devices: an entry per device in
// order, each with its result or its error, and the counts.
std::string json_line(const FleetReport &report);

// A failure as one object for standard error: {"error": {"kind": ...,
// "message": ..., "serial_number": number or null}, "schema_version": ...},
// with "address" for a named device that could not be opened.
std::string json_error_line(const Error &error, const std::string &address = {});

// The failure of one device of a run over several, as json_error_line
// gives it: with the entry's serial number, or its address when it was
// never opened.
std::string json_error_line(const FleetEntry &entry);

}  // namespace ov_client
