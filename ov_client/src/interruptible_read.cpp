// Reading standard input so that Ctrl-C ends the wait for input instead of
// the process, for both the terminal editor and the plain line reader.
#include "interruptible_read.hpp"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace ov_client {

namespace {

volatile std::sig_atomic_t interrupt_seen = 0;

void note_interrupt(int) {
    interrupt_seen = 1;
}

}  // namespace

// SIGINT stays blocked except inside ppoll(), so an interrupt that comes
// before the wait (even before the editor switched the terminal to raw
// mode) is never lost: ppoll() returns EINTR at once.
InterruptibleRead::InterruptibleRead() {
    interrupt_seen = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait must end
    sigaction(SIGINT, &action, &previous_action_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &previous_mask_);
    waiting_mask_ = previous_mask_;
    sigdelset(&waiting_mask_, SIGINT);
}

InterruptibleRead::~InterruptibleRead() {
    sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
    sigaction(SIGINT, &previous_action_, nullptr);
}

bool InterruptibleRead::interrupted() const {
    return interrupt_seen != 0;
}

ssize_t InterruptibleRead::read_some(char *into, std::size_t size) const {
    for (;;) {
        if (interrupted()) {
            errno = EINTR;
            return -1;
        }
        pollfd wait{STDIN_FILENO, POLLIN, 0};
        if (ppoll(&wait, 1, nullptr, &waiting_mask_) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        const ssize_t n = read(STDIN_FILENO, into, size);
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

}  // namespace ov_client
