// The state a request handler works on, under the device's lock.
#pragma once

#include "ov_device_sim/device_activity.hpp"
#include "ov_device_sim/fleet.hpp"

namespace ov_device_sim {

struct DeviceState {
    DeviceSpec spec;
    DeviceActivity activity;
};

}  // namespace ov_device_sim
