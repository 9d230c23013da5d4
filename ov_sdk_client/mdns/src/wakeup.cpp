// eventfd-based wake-up of a polling thread.
#include "wakeup.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ov_mdns {

// Starts the counter at zero, non-blocking, so neither signal() nor drain() ever stalls its
// caller.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (fd_ >= 0) close(fd_);
}

void Wakeup::signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void Wakeup::drain() {
    std::uint64_t value = 0;
    // One read returns the whole counter and resets it to zero, so any number of signals are
    // cleared by a single drain.
    [[maybe_unused]] const ssize_t n = read(fd_, &value, sizeof value);
}

}  // namespace ov_mdns
