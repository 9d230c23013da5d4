// SIGINT and SIGTERM while a firmware update runs, or any command of the
// interactive session: the first asks the work to stop (through the
// library's CancelToken: an update at its next chunk boundary, a request
// waiting for its answer at once) so that the program can still report what
// it did; a second, of either kind, ends the program at once with the
// signal's default action.
#pragma once

#include <csignal>

#include "ov_sdk_client/cancel_token.hpp"

namespace ov_client {

// Installs the handlers for its lifetime and restores the previous ones at
// the end; the first signal sets its token, or the one it was given. A
// scope opened inside another (a firmware update inside an interactive
// command) changes nothing: it stands for the outer one, whose token and
// signal it shows. Used from the main thread only.
class InterruptScope {
public:
    InterruptScope();
    explicit InterruptScope(ov_sdk_client::CancelToken &token);
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
    ~InterruptScope();

    const ov_sdk_client::CancelToken &token() const;
    // The first signal that came, 0 while none has.
    int signal() const;

private:
    ov_sdk_client::CancelToken own_token_;
    ov_sdk_client::CancelToken *token_;
    InterruptScope *outer_ = nullptr;
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

// The first signal that came while a scope is open; 0 when none came, or no
// scope is open.
int interrupt_signal();

}  // namespace ov_client
