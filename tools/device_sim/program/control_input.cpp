// Standard input is polled with a short timeout rather than read blocking,
// so that the program can stop the reader when a signal ends it.
#include "control_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ov_device_sim/control.hpp"

namespace ov_device_sim::program {
namespace {

// A line longer than this is answered as an error and skipped.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

ControlInput::ControlInput(Simulator &simulator, Announcer *announcer)
    : simulator_(simulator), announcer_(announcer), thread_([this] { run(); }) {}

ControlInput::~ControlInput() { stop(); }

void ControlInput::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ControlInput::run() {
    std::string pending;
    bool overlong = false;
    char buffer[1024];
    while (!stopping_) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) return;  // end of input: serving goes on
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (pending.size() < kMaxLine) pending.push_back(buffer[i]);
                else overlong = true;
                continue;
            }
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            const std::string answer =
                overlong ? std::string("error: line too long") : apply_control_line(simulator_, announcer_, pending);
            if (!answer.empty()) {
                std::fputs((answer + "\n").c_str(), stdout);
                std::fflush(stdout);
            }
            pending.clear();
            overlong = false;
        }
    }
}

}  // namespace ov_device_sim::program
