// The firmware update's observer for the terminal: one progress bar on
// standard error, or nothing at all when progress display is switched off.
#include "update_callbacks.hpp"

#include <array>
#include <cstdio>

namespace ov_client {

namespace {

using ov_sdk_client::FirmwareUpdateResult;

struct FinalMessage {
    FirmwareUpdateResult result;
    const char *message;
};

constexpr std::array<FinalMessage, 3> kFinalMessages{{
    {FirmwareUpdateResult::Success, "Successfully updated firmware"},
    {FirmwareUpdateResult::TransferFailed, "Failed during transfer, update aborted"},
    {FirmwareUpdateResult::UnknownError, "Firmware update fail with unknown error"},
}};

}  // namespace

const char *update_result_message(FirmwareUpdateResult result) {
    // Lookup is by result value. Any result not in the table gets the last entry's message, the
    // unknown-error text.
    for (const FinalMessage &entry : kFinalMessages)
        if (entry.result == result) return entry.message;
    return kFinalMessages.back().message;
}

void TerminalCallbacks::update_started(std::uint64_t total_bytes) {
    // With progress switched off, bar_ stays empty and every later callback does nothing.
    if (!show_progress_) return;
    // Any earlier bar is destroyed before the new one is built, so a second update_started
    // restarts from a fresh bar with the new total.
    bar_.reset();
    bar_.emplace(total_bytes, kUploadingMessage, stderr, &ProgressBar::Clock::now, label_);
}

void TerminalCallbacks::update_progress(std::uint64_t bytes_sent) {
    // Progress that arrives before update_started, or while progress is switched off, is ignored.
    if (bar_) bar_->set_position(bytes_sent);
}

void TerminalCallbacks::start_finalizing() {
    if (bar_) bar_->set_message(kFinalizingMessage);
}

void TerminalCallbacks::update_finished(FirmwareUpdateResult result) {
    // The bar ends with the message for this result from update_result_message.
    if (bar_) bar_->finish_with_message(update_result_message(result));
}

}  // namespace ov_client
