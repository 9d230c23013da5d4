// The named devices a scan could not open, recorded as its events pass.
#include "unopened_devices.hpp"

namespace ov_client {

ov_sdk_client::SharedObserver UnopenedDevices::observer(ov_sdk_client::SharedObserver next) {
    // The wrapper copies the next observer's wants_frames, so inserting it does not change whether
    // frames are delivered. The lambda captures `this`, which is why the observer must not outlive
    // the object.
    const bool frames = ov_sdk_client::shows_frames(next);
    auto observer = std::make_shared<ov_sdk_client::Observer>(
        [this, next = std::move(next)](const ov_sdk_client::Event &event) {
            // Only open failures that carry an address are recorded. The lock is needed because
            // the scan's threads may report at the same time.
            if (const auto *failed = std::get_if<ov_sdk_client::DeviceOpenFailed>(&event);
                failed && !failed->address.empty()) {
                std::lock_guard lock(mutex_);
                devices_.push_back({failed->address, failed->error});
            }
            // Every event, recorded or not, is passed on to the next observer after recording.
            ov_sdk_client::notify(next, event);
        });
    observer->wants_frames = frames;
    return observer;
}

std::vector<UnopenedDevice> UnopenedDevices::list() const {
    std::lock_guard lock(mutex_);
    // The list is copied under the lock, so the caller gets a snapshot.
    return devices_;
}

}  // namespace ov_client
