// The --trace lines: for a frame, when, which device, which way, the command
// code and its name, the length and every byte in hex; for what befell a
// connection, when, which device, and what.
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

// "2026-12-13T09:30:01.123456Z 1000000 !! get-nickname: no answer within 1000 ms\n";
// likewise "connection closed by peer", "connection opened again (REASON)"
// and "connection not opened again: REASON".
std::string trace_line(const ov_sdk_client::ConnectionEvent &event);

}  // namespace ov_client
