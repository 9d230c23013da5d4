// Room for a large fleet's connections: every device opened takes one file
// descriptor, and the usual soft limit of 1024 stops a fleet of a thousand.
#pragma once

#include <cstddef>

#include "error.hpp"

namespace ov_client {

// Raises the soft open-file limit to the hard one, then fails with a clear
// error when `devices` connections would not fit under it.
Status make_room_for_devices(std::size_t devices);

// Fails when a scan found as many devices as the limit allows: beyond them,
// devices may have gone unopened for want of descriptors.
Status check_room_after_scan(std::size_t devices_found);

}  // namespace ov_client
