// The thread-local last error and the two functions that read it.
#include "last_error.hpp"

#include <cstring>
#include <utility>

#include "status.hpp"

namespace ov_api {
namespace {

// Holds one thread's most recent failure; before any failure the text is empty and the cause is
// OTHER.
struct LastError {
    std::string text;
    std::uint32_t cause = OV_ERROR_CAUSE_OTHER;
};

// thread_local, so a failure on one thread never overwrites what another thread reads back.
thread_local LastError last_error;

std::uint32_t cause_of(ov_sdk_client::Error::Cause cause) {
    switch (cause) {
    case ov_sdk_client::Error::Cause::Timeout:
        return OV_ERROR_CAUSE_TIMEOUT;
    case ov_sdk_client::Error::Cause::Closed:
        return OV_ERROR_CAUSE_CONNECTION_CLOSED;
    case ov_sdk_client::Error::Cause::Refused:
        return OV_ERROR_CAUSE_REFUSED_BY_DEVICE;
    case ov_sdk_client::Error::Cause::Malformed:
        return OV_ERROR_CAUSE_MALFORMED_ANSWER;
    case ov_sdk_client::Error::Cause::Unknown:
        break;
    }
    return OV_ERROR_CAUSE_OTHER;
}

// Texts of the statuses the library gives without a client error.
const char *standard_text(ov_api_status_t status) {
    switch (status) {
    case OV_API_STATUS_NOT_IMPLEMENTED:
        return "Function not implemented fully yet";
    case OV_API_STATUS_BUFFER_TOO_SMALL:
        return "The text does not fit the buffer";
    case OV_API_STATUS_INVALID_ARGUMENT:
        return "Invalid argument";
    case OV_API_STATUS_INVALID_STRING:
        return "The text is not valid UTF-8 or holds a NUL byte";
    default:
        return "Unspecified error";
    }
}

// Recording a text may run out of memory; the call's status still goes out,
// with the text left empty rather than stale.
void record(std::string text, std::uint32_t cause) noexcept {
    // The cause is stored before the text is touched, so it survives even when moving in the text
    // fails.
    last_error.cause = cause;
    // Clearing first means a failed assignment leaves an empty text, never the previous call's
    // text.
    last_error.text.clear();
    try {
        last_error.text = std::move(text);
    } catch (...) {
    }
}

}  // namespace

// If building the message throws, the cause is still recorded, with an empty text.
ov_api_status_t fail(const ov_sdk_client::Error &error) {
    try {
        record(ov_sdk_client::error_message(error), cause_of(error.cause));
    } catch (...) {
        record({}, cause_of(error.cause));
    }
    return status_of(error.kind);
}

ov_api_status_t fail(ov_api_status_t status, std::string text) {
    record(std::move(text), OV_ERROR_CAUSE_OTHER);
    return status;
}

ov_api_status_t note(ov_api_status_t status) {
    // Success records nothing, so the last error keeps describing the latest failure, not the
    // latest call.
    if (status != OV_API_STATUS_SUCCESS) record(standard_text(status), OV_ERROR_CAUSE_OTHER);
    return status;
}

}  // namespace ov_api

ov_api_status_t ov_last_error_message(char *buffer, size_t size, size_t *written) noexcept {
    const std::string &text = ov_api::last_error.text;
    const std::size_t needed = text.size() + 1;
    // written may be NULL; when given, it gets the full size with the NUL even on
    // BUFFER_TOO_SMALL, so a call with size 0 learns the length: a 16-character text reports 17.
    // Reading never changes the stored error.
    if (written) *written = needed;
    if (needed > size) return OV_API_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), needed);
    return OV_API_STATUS_SUCCESS;
}

uint32_t ov_last_error_cause(void) noexcept { return ov_api::last_error.cause; }
