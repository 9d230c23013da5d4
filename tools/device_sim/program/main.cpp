// ov_device_sim: serves a fleet of simulated devices until SIGINT or SIGTERM,
// printing where each one listens.
#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "control_input.hpp"

#include "options.hpp"
#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace {

std::string endpoint(const ov_device_sim::Announcement &device) {
    bool v6 = device.address.find(':') != std::string::npos;
    return v6 ? fmt::format("[{}]:{}", device.address, device.listening_port)
              : fmt::format("{}:{}", device.address, device.listening_port);
}

}  // namespace

int main(int argc, char **argv) {
    ov_device_sim::program::Extras extras;
    auto fleet = ov_device_sim::program::parse_command_line(argc, argv, &extras);
    if (!fleet) {
        return fleet.error();
    }

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals wait for sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    if (auto raised = ov_device_sim::raise_open_file_limit(); !raised) {
        fmt::print(stderr, "ov_device_sim: {}\n", raised.error());
    }

    ov_device_sim::Simulator simulator(*std::move(fleet));
    if (auto started = simulator.start(); !started) {
        fmt::print(stderr, "ov_device_sim: {}\n", started.error());
        return 1;
    }
    for (std::size_t i = 0; i < simulator.size(); ++i) {
        auto device = simulator.announcement(i);
        auto spec = simulator.spec(i);
        fmt::print("{} serial {:07} ean {} protocol {}\n", endpoint(device), device.serial_number,
                   ov_device_sim::format_ean(device.ean), spec.protocol_version);
    }
    // Serving goes on without announcements (for example on a loopback
    // interface without multicast): clients that connect directly still work.
    auto announcer = ov_device_sim::Announcer::start(simulator);
    if (!announcer) {
        fmt::print(stderr, "ov_device_sim: not announcing the devices: {}\n", announcer.error());
    }
    std::fflush(stdout);
    std::optional<ov_device_sim::program::ControlInput> control;
    if (extras.control) {
        control.emplace(simulator, announcer ? &*announcer : nullptr);
    }

    int signal = 0;
    sigwait(&stop_signals, &signal);
    control.reset();
    simulator.stop();
    return 0;
}
