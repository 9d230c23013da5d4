// SIGINT and SIGTERM while a firmware update runs: the first asks the update
// to stop at its next chunk boundary (through the library's CancelToken) so
// that the program can still report every device; a second, of either kind,
// ends the program at once with the signal's default action.
#pragma once

#include <csignal>

#include "ov_sdk_client/cancel_token.hpp"

namespace ov_client {

// Installs the handlers for its lifetime and restores the previous ones at
// the end. One at a time: scopes do not nest.
class InterruptScope {
public:
    InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
    ~InterruptScope();

    const ov_sdk_client::CancelToken &token() const { return token_; }
    // The first signal that came, 0 while none has.
    int signal() const;

private:
    ov_sdk_client::CancelToken token_;
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// The exit status of a program ended by `signal` after its report: 128 + n.
int interrupted_status(int signal);

}  // namespace ov_client
