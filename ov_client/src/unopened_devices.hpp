// The devices named with --address that could not be opened: the program
// reports each as the scan goes, and a run that left one behind has not done
// all it was asked, so it ends as a failure.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ov_sdk_client/events.hpp"

namespace ov_client {

struct UnopenedDevice {
    std::string address;
    ov_sdk_client::Error error;
};

// Filled from the scan's threads through its observer, read once the scan
// has returned.
class UnopenedDevices {
public:
    // Records every DeviceOpenFailed of a named address, then hands each
    // event to `next`. The observer must not outlive this object.
    ov_sdk_client::SharedObserver observer(ov_sdk_client::SharedObserver next);
    std::vector<UnopenedDevice> list() const;

private:
    mutable std::mutex mutex_;
    std::vector<UnopenedDevice> devices_;  // guarded by mutex_
};

}  // namespace ov_client
