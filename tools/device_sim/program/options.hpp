// The command line of ov_device_sim: a fleet file or uniform-fleet flags,
// faults for every device, and where received firmware images go.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "ov_device_sim/fleet.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace ov_device_sim::program {

// What the program does beside serving the fleet.
struct Extras {
    bool control = false;  // read control lines on standard input
    std::string control_socket;  // and on a Unix-domain socket at this path
};

// The fleet to serve, or the exit status when the program ends here (help
// shown: 0; bad command line: non-zero, after the message was printed).
std::expected<FleetSpec, int> parse_command_line(int argc, char **argv, Extras *extras = nullptr);

// Declares the command line exactly as parse_command_line does, parses
// nothing, and hands the parser to `inspect` (for the manual page).
void inspect_command_line(const std::function<void(const CLI::App &)> &inspect);

}  // namespace ov_device_sim::program
