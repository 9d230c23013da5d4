// A stream of control lines, as bytes arrive from standard input or a
// control socket: each completed line is carried out and answered.
#pragma once

#include <string>
#include <string_view>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim::program {

class ControlLines {
public:
    // `announcer` may be absent.
    ControlLines(Simulator &simulator, Announcer *announcer) : simulator_(&simulator), announcer_(announcer) {}

    // The answers to the lines these bytes complete, each with its line end.
    std::string feed(std::string_view bytes);

private:
    Simulator *simulator_;
    Announcer *announcer_;
    std::string pending_;
    bool overlong_ = false;
};

}  // namespace ov_device_sim::program
