// Cancel tokens and the firmware updates that heed one.
#include <span>

#include "firmware_callbacks.hpp"
#include "handles.hpp"
#include "status.hpp"

// Wraps the client's CancelToken in the opaque C handle; the two cancellable firmware updates
// reach the token through token_of.
struct ov_cancel_token_t {
    ov_sdk_client::CancelToken token;
};

namespace {

// A null C handle becomes a null client token, so callers of the cancellable updates may pass no
// token at all.
const ov_sdk_client::CancelToken *token_of(const ov_cancel_token_t *cancel) {
    return cancel ? &cancel->token : nullptr;
}

}  // namespace

// Each token made here is freed only by ov_cancel_token_destroy, and must outlive any update it
// was passed to.
ov_cancel_token_t *ov_cancel_token_create(void) noexcept { return new ov_cancel_token_t{}; }

void ov_cancel_token_cancel(ov_cancel_token_t *token) noexcept { token->token.cancel(); }

bool ov_cancel_token_is_cancelled(const ov_cancel_token_t *token) noexcept { return token->token.cancelled(); }

void ov_cancel_token_destroy(ov_cancel_token_t *token) noexcept { delete token; }

ov_api_status_t ov_device_update_firmware_from_blob_cancellable(
    ov_device_t *device, const uint8_t *image, size_t image_size,
    const ov_firmware_update_callbacks_t *callbacks, const ov_cancel_token_t *cancel) noexcept {
    // The observer lives on the stack for the one update call, which is why FirmwareCallbacks may
    // keep the caller's record pointer just for that long.
    ov_api::FirmwareCallbacks observer(callbacks);
    return ov_api::deliver(device->device.update_firmware_from_blob(
        std::span<const std::uint8_t>(image, image_size), observer, token_of(cancel)));
}

ov_api_status_t ov_device_update_firmware_from_path_cancellable(
    ov_device_t *device, const char *path, const ov_firmware_update_callbacks_t *callbacks,
    const ov_cancel_token_t *cancel) noexcept {
    ov_api::FirmwareCallbacks observer(callbacks);
    return ov_api::deliver(device->device.update_firmware_from_path(path, observer, token_of(cancel)));
}
