// Forwards each report of a firmware update to the C caller's function, if
// it gave one; the result crosses as its fixed number.
#include "firmware_callbacks.hpp"

#include <cstddef>
#include <utility>

namespace ov_api {
namespace {

template <class Callback, class... Args>
void report(const ov_firmware_update_callbacks_t *record,
            Callback ov_firmware_update_callbacks_t::*callback, Args... args) {
    if (record && record->*callback) (record->*callback)(record->user_data, args...);
}

}  // namespace

void FirmwareCallbacks::update_started(std::uint64_t total_bytes) {
    report(record_, &ov_firmware_update_callbacks_t::update_started,
           static_cast<std::size_t>(total_bytes));
}

void FirmwareCallbacks::update_progress(std::uint64_t bytes_sent) {
    report(record_, &ov_firmware_update_callbacks_t::update_progress,
           static_cast<std::size_t>(bytes_sent));
}

void FirmwareCallbacks::start_finalizing() {
    report(record_, &ov_firmware_update_callbacks_t::start_finalizing);
}

void FirmwareCallbacks::update_finished(ov_sdk_client::FirmwareUpdateResult result) {
    report(record_, &ov_firmware_update_callbacks_t::update_finished,
           static_cast<std::uint32_t>(result));
}

}  // namespace ov_api
