// Plays the fleet's timelines: every device's steps (see TimelineStep), each
// carried out as its control line at its time after the start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim {

class Timeline {
public:
    // Told of every step carried out, with the control line's answer ("ok"
    // or "error: WHY"), on the timeline's thread.
    using Report = std::function<void(std::uint64_t serial_number, const TimelineStep &step, const std::string &answer)>;

    // Starts the clock now; `announcer` may be absent. The steps are those
    // of the devices in the fleet at this moment.
    Timeline(Simulator &simulator, Announcer *announcer, Report report);
    ~Timeline();  // stops; steps not yet due are not carried out
    Timeline(const Timeline &) = delete;
    Timeline &operator=(const Timeline &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ov_device_sim
