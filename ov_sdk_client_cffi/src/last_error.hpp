// The calling thread's last failure: its text and cause, set on the way out
// of every failing call and read by ov_last_error_message / _cause.
#pragma once

#include <string>

#include "ov_api.h"
#include "ov_sdk_client/error.hpp"

namespace ov_api {

// Records the client error; returns its status.
ov_api_status_t fail(const ov_sdk_client::Error &error);
// Records a failure the library itself found, with its text; returns status.
ov_api_status_t fail(ov_api_status_t status, std::string text);
// For statuses that come without a text of their own (a text too large for
// its buffer, a bad record): records the status's standard text, unless it
// is success. Returns status.
ov_api_status_t note(ov_api_status_t status);

}  // namespace ov_api
