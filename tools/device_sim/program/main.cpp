// ov_device_sim: serves a fleet of simulated devices until SIGINT or SIGTERM,
// printing where each one listens.
#include <pthread.h>
#include <signal.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "control_input.hpp"
#include "control_socket.hpp"

#include "options.hpp"
#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"
#include "ov_device_sim/timeline.hpp"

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

    // Every device listens on a descriptor of its own, and each connection
    // takes one more; beyond the listeners, room for a few connections is a
    // must, or the fleet could not serve at all.
    constexpr std::size_t kSpareDescriptors = 64;
    const std::size_t devices = fleet->devices.size();
    if (auto raised = ov_device_sim::raise_open_file_limit(devices + kSpareDescriptors); !raised) {
        fmt::print(stderr, "ov_device_sim: {} devices: {}\n", devices, raised.error());
        return 1;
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
    std::optional<ov_device_sim::program::ControlInput> control;
    if (extras.control) {
        control.emplace(simulator, announcer ? &*announcer : nullptr);
    }
    std::unique_ptr<ov_device_sim::program::ControlSocket> control_socket;
    if (!extras.control_socket.empty()) {
        auto opened = ov_device_sim::program::ControlSocket::open(extras.control_socket, simulator,
                                                                  announcer ? &*announcer : nullptr);
        if (!opened) {
            fmt::print(stderr, "ov_device_sim: {}\n", opened.error());
            return 1;
        }
        control_socket = std::move(*opened);
    }
    std::optional<ov_device_sim::Timeline> timeline;
    timeline.emplace(
        simulator, announcer ? &*announcer : nullptr,
        [](std::uint64_t serial, const ov_device_sim::TimelineStep &step, const std::string &answer) {
            if (answer != "ok")
                fmt::print(stderr, "ov_device_sim: timeline of {:07} at {} ms, \"{}\": {}\n", serial, step.after_ms,
                           step.control, answer);
        });
    // The listing comes out once every channel is open: a peer that waits
    // for it can connect to the control socket at once.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    timeline.reset();
    control.reset();
    control_socket.reset();
    simulator.stop();
    return 0;
}
