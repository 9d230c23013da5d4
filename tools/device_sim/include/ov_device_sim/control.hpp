// Control lines that change a running fleet while clients watch it: a link
// up or down, its speed or role, a nickname or firmware version, a device
// that stops answering, leaves (mDNS goodbye) or comes back.
#pragma once

#include <string>
#include <string_view>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim {

// Carries out one line and answers it: "ok", or "error: " and why. An empty
// line or one starting with '#' is answered with nothing. `announcer` may be
// absent (announcing is off); leaving and coming back then only stop and
// serve the device again.
std::string apply_control_line(Simulator &simulator, Announcer *announcer, std::string_view line);

// Whether `word` names a control command ("link", "leave", ...).
bool is_control_command(std::string_view word);

// The lines, for the program's help and manual page.
inline constexpr std::string_view kControlHelp = R"(Control lines (--control: one per line on standard input, each answered
with "ok" or "error: WHY" on standard output; --control-socket PATH: the
same on each connection to a Unix-domain socket, answered on it; SERIAL is
a device's serial number, IF an interface index from 0):
  link SERIAL IF up|down        the interface's link goes up or down
  speed SERIAL IF 10|100|1000 [full|half]
                                the link's speed and duplex (default full)
  role SERIAL IF leader|follower
  nickname SERIAL [TEXT]        the device's nickname (empty without TEXT)
  firmware SERIAL VERSION       the firmware version the device reports
  silent SERIAL                 stop answering requests (connections stay open)
  answer SERIAL                 answer again (drops every fault of the device)
  leave SERIAL                  mDNS goodbye, then stop serving
  return SERIAL                 serve again on the same port and announce
)";

}  // namespace ov_device_sim
