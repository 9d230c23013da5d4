// The device simulator as a child process for end-to-end runs.
#include "simulator.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov_cli_test {

// mkstemp replaces the XXXXXX in place, so path holds the real name afterwards. The whole fleet is
// written and the file closed before the simulator is started on it.
SimulatorProcess::SimulatorProcess(const std::string &fleet_json, std::size_t devices) {
    std::string path = "/tmp/ov_cli_fleet_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    if (write(fd, fleet_json.data(), fleet_json.size()) != static_cast<ssize_t>(fleet_json.size()))
        throw std::runtime_error("cannot write fleet file");
    close(fd);
    fleet_path_ = path;

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Only standard output is redirected; the child inherits the test's standard input and error.
    if (pid_ == 0) {
        dup2(out[1], 1);
        execl(OV_DEVICE_SIM_PATH, OV_DEVICE_SIM_PATH, "--fleet", path.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    out_ = out[0];

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string pending;
    // Reads until there is one line per device, with a 10 s bound and 100 ms polls. Partial lines
    // wait in pending. End of file or an error stops early.
    while (lines_.size() < devices && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        std::array<char, 1024> buffer;
        const ssize_t n = read(out_, buffer.data(), buffer.size());
        if (n <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // A chunk can carry more lines than there are devices; all of them are kept, and readiness
    // only needs enough.
    ready_ = lines_.size() >= devices;
}

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM first, then up to 100 checks 20 ms apart, about 2 s in all, before SIGKILL and a
        // blocking wait.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20'000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (out_ >= 0) close(out_);
    if (!fleet_path_.empty()) std::remove(fleet_path_.c_str());
}

}  // namespace ov_cli_test
