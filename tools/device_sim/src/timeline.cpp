// The steps of every device in one list ordered by time, played by one
// thread that sleeps until the next is due; steps due at the same time keep
// the order of the fleet and of each timeline.
#include "ov_device_sim/timeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ov_device_sim/control.hpp"

namespace ov_device_sim {
namespace {

struct Due {
    std::uint64_t serial_number;
    TimelineStep step;
};

// "link 0 down" of device 1234567 is the control line "link 1234567 0 down".
std::string control_line(const Due &due) {
    const std::string &text = due.step.control;
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) return fmt::format("{} {}", text, due.serial_number);
    return fmt::format("{} {}{}", text.substr(0, space), due.serial_number, text.substr(space));
}

}  // namespace

Timeline::Timeline(Simulator &simulator, Announcer *announcer, Report report) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Due> steps;
    for (std::size_t i = 0; i < simulator.size(); ++i) {
        DeviceSpec spec = simulator.spec(i);
        for (TimelineStep &step : spec.timeline) steps.push_back({spec.serial_number, std::move(step)});
    }
    std::ranges::stable_sort(steps, {}, [](const Due &d) { return d.step.after_ms; });
    thread_ = std::thread([this, &simulator, announcer, report = std::move(report), steps = std::move(steps), start] {
        std::unique_lock lock(mutex_);
        for (const Due &due : steps) {
            if (stop_.wait_until(lock, start + std::chrono::milliseconds(due.step.after_ms), [this] { return stopping_; }))
                return;
            lock.unlock();
            const std::string answer = apply_control_line(simulator, announcer, control_line(due));
            if (report) report(due.serial_number, due.step, answer);
            lock.lock();
        }
    });
}

Timeline::~Timeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace ov_device_sim
