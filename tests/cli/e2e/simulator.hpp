// The device simulator as a child process for end-to-end runs: started with
// a fleet file, ready once it lists every device, stopped on destruction.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace ov_cli_test {

class SimulatorProcess {
public:
    // Writes `fleet_json` to a temporary file and starts the simulator on it;
    // waits (bounded) until it has printed one line per device.
    SimulatorProcess(const std::string &fleet_json, std::size_t devices);
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;
    ~SimulatorProcess();

    bool ready() const { return ready_; }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string fleet_path_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

}  // namespace ov_cli_test
