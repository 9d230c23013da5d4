// Standard input is polled with a short timeout rather than read blocking,
// so that the program can stop the reader when a signal ends it.
#include "control_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "control_lines.hpp"

namespace ov_device_sim::program {

ControlInput::ControlInput(Simulator &simulator, Announcer *announcer)
    : simulator_(simulator), announcer_(announcer), thread_([this] { run(); }) {}

ControlInput::~ControlInput() { stop(); }

void ControlInput::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ControlInput::run() {
    ControlLines lines(simulator_, announcer_);
    char buffer[1024];
    while (!stopping_) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 100) <= 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) return;  // end of input: serving goes on
        const std::string answers = lines.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!answers.empty()) {
            std::fputs(answers.c_str(), stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace ov_device_sim::program
