// The program's control channel on a Unix-domain socket: the control lines
// of standard input, from any number of local peers in turn (a test or a
// benchmark driving a simulator that runs in the background), each line
// answered on the connection it came from.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/simulator.hpp"

namespace ov_device_sim::program {

class ControlSocket {
public:
    // Listens at `path`, which must not exist yet; `announcer` may be absent.
    static std::expected<std::unique_ptr<ControlSocket>, std::string> open(const std::string &path,
                                                                          Simulator &simulator,
                                                                          Announcer *announcer);
    ~ControlSocket();  // stops serving, closes every connection, removes the path
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

private:
    ControlSocket(std::string path, int listener, Simulator &simulator, Announcer *announcer);
    void run();

    std::string path_;
    int listener_;
    Simulator &simulator_;
    Announcer *announcer_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ov_device_sim::program
