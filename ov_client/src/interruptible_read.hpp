// Reading standard input so that Ctrl-C ends the wait for input instead of
// the process, for both the terminal editor and the plain line reader.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/types.h>

namespace ov_client {

// Held while one line is read. Outside it, Ctrl-C has its usual effect.
class InterruptibleRead {
public:
    InterruptibleRead();
    ~InterruptibleRead();
    InterruptibleRead(const InterruptibleRead &) = delete;
    InterruptibleRead &operator=(const InterruptibleRead &) = delete;

    // Whatever is available, up to `size` bytes: the count, 0 at the end of
    // input, -1 on error (errno EINTR after Ctrl-C).
    ssize_t read_some(char *into, std::size_t size) const;
    bool interrupted() const;

private:
    struct sigaction previous_action_ {};
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
};

}  // namespace ov_client
