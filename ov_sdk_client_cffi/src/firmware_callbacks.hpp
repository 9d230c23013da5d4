// The client's firmware-update observer over a C callback record: a null
// record or a null function pointer means that report is not wanted.
#pragma once

#include <cstdint>

#include "ov_api.h"
#include "ov_sdk_client/firmware.hpp"

namespace ov_api {

class FirmwareCallbacks final : public ov_sdk_client::FirmwareUpdateCallbacks {
public:
    explicit FirmwareCallbacks(const ov_firmware_update_callbacks_t *record) : record_(record) {}

    void update_started(std::uint64_t total_bytes) override;
    void update_progress(std::uint64_t bytes_sent) override;
    void start_finalizing() override;
    void update_finished(ov_sdk_client::FirmwareUpdateResult result) override;

private:
    // Read at each report, never kept past the update call.
    const ov_firmware_update_callbacks_t *record_;
};

}  // namespace ov_api
