// One simulated fleet served and announced by mDNS from inside the test
// process, so each case can change a device's faults between requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/device_sim.hpp"

namespace ov_faults {

namespace sim = ov_device_sim;

class AnnouncedFleet {
public:
    // Devices named "Fault Box <i>" with serial numbers counting up from the base.
    explicit AnnouncedFleet(std::size_t devices, sim::DeviceSpec base = {})
        : AnnouncedFleet(numbered(devices, std::move(base))) {}

    explicit AnnouncedFleet(std::vector<sim::DeviceSpec> devices) : simulator_(sim::FleetSpec{}) {
        if (auto raised = sim::raise_open_file_limit(); !raised) ADD_FAILURE() << raised.error();
        for (auto &spec : devices)
            if (auto added = simulator_.add_device(std::move(spec)); !added) ADD_FAILURE() << added.error();
        if (auto started = simulator_.start(); !started) ADD_FAILURE() << started.error();
        auto announcer = sim::Announcer::start(simulator_);
        if (!announcer) ADD_FAILURE() << announcer.error();
        else announcer_.emplace(std::move(*announcer));
    }

    static std::vector<sim::DeviceSpec> numbered(std::size_t devices, sim::DeviceSpec base) {
        std::vector<sim::DeviceSpec> specs;
        for (std::size_t i = 0; i < devices; ++i) {
            auto spec = base;
            spec.serial_number = base.serial_number + i;
            spec.name = "Fault Box " + std::to_string(i);
            specs.push_back(std::move(spec));
        }
        return specs;
    }

    sim::Simulator &simulator() { return simulator_; }

private:
    sim::Simulator simulator_;
    std::optional<sim::Announcer> announcer_;
};

}  // namespace ov_faults
