// The interrupt handlers: only async-signal-safe work (an atomic store, a
// sig_atomic_t, sigaction) happens inside them.
#include "interrupts.hpp"

#include <atomic>

namespace ov_client {

namespace {

volatile std::sig_atomic_t first_signal = 0;
std::atomic<ov_sdk_client::CancelToken *> current_token{nullptr};
static_assert(std::atomic<ov_sdk_client::CancelToken *>::is_always_lock_free);

void on_interrupt(int signal) {
    first_signal = signal;
    if (ov_sdk_client::CancelToken *token = current_token.load()) token->cancel();
    // The next one ends the program: the user has asked twice.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

// The outermost scope open, if any.
InterruptScope *open_scope = nullptr;

}  // namespace

InterruptScope::InterruptScope() : InterruptScope(own_token_) {}

InterruptScope::InterruptScope(ov_sdk_client::CancelToken &token) : token_(&token), outer_(open_scope) {
    if (outer_) return;
    open_scope = this;
    first_signal = 0;
    current_token.store(token_);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Restarted: a read waiting on a device goes on until its chunk is done,
    // unless the device's connection watches the token (a socket read with a
    // timeout returns EINTR however the handler was installed).
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
}

InterruptScope::~InterruptScope() {
    if (outer_) return;
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    current_token.store(nullptr);
    open_scope = nullptr;
}

const ov_sdk_client::CancelToken &InterruptScope::token() const { return outer_ ? outer_->token() : *token_; }

int InterruptScope::signal() const { return first_signal; }

int interrupt_signal() { return open_scope ? static_cast<int>(first_signal) : 0; }

}  // namespace ov_client
