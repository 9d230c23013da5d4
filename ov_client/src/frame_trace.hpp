// The --trace line of one frame: when, which device, which way, the command
// code and its name, the length and every byte in hex.
#pragma once

#include <string>

#include "ov_sdk_client/events.hpp"

namespace ov_client {

// "2026-12-13T09:30:01.123456Z 1000000 -> 0x0003 get-name 4 bytes: 03 00 00 00\n"; the
// device is its serial number, or its address while the connection opens;
// "<-" for received frames, "<- (late, discarded)" for a late answer thrown
// away, "<- (unasked, discarded)" for a frame thrown away that no request
// was owed.
std::string trace_line(const ov_sdk_client::FrameEvent &frame);

}  // namespace ov_client
