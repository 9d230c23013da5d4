// The program's control channel: control lines read from standard input on
// a thread of its own, each answered on standard output.
#pragma once

#include <atomic>
#include <thread>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim::program {

class ControlInput {
public:
    // `announcer` may be absent. Reading ends at end of input or on stop().
    ControlInput(Simulator &simulator, Announcer *announcer);
    ~ControlInput();  // stops
    ControlInput(const ControlInput &) = delete;
    ControlInput &operator=(const ControlInput &) = delete;

    void stop();

private:
    void run();

    Simulator &simulator_;
    Announcer *announcer_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ov_device_sim::program
