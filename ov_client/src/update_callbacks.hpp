// The firmware update's observer for the terminal: one progress bar on
// standard error, or nothing at all when progress display is switched off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ov_sdk_client/firmware.hpp"
#include "progress_bar.hpp"

namespace ov_client {

// The progress messages of an update, shared by the one-device bar and the
// fleet display.
inline constexpr const char *kUploadingMessage = "Uploading Firmware";
inline constexpr const char *kFinalizingMessage = "Finalizing, do not unplug device!";
// The last message of an update that ended with `result`.
const char *update_result_message(ov_sdk_client::FirmwareUpdateResult result);

class TerminalCallbacks : public ov_sdk_client::FirmwareUpdateCallbacks {
public:
    // `label` names the device where a narrow terminal has room for the
    // numbers only (its serial number).
    explicit TerminalCallbacks(bool show_progress, std::string label = {})
        : show_progress_(show_progress), label_(std::move(label)) {}

    void update_started(std::uint64_t total_bytes) override;
    void update_progress(std::uint64_t bytes_sent) override;
    void start_finalizing() override;
    void update_finished(ov_sdk_client::FirmwareUpdateResult result) override;

private:
    std::optional<ProgressBar> bar_;
    bool show_progress_;
    std::string label_;
};

}  // namespace ov_client
