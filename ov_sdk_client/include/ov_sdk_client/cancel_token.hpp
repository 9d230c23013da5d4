// A request to stop a long operation (a firmware update, a fleet run) at its
// next safe point, or every request of the devices a client opened with it. The caller owns the token and may set it from any thread
// or from a signal handler; the operation only reads it.
#pragma once

#include <atomic>

namespace ov_sdk_client {

class CancelToken {
public:
    // Async-signal-safe: one store to a lock-free atomic.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
    // Clears a cancel, for a token that serves one operation after another:
    // only while no operation looks at it.
    void reset() noexcept { cancelled_.store(false, std::memory_order_relaxed); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> cancelled_{false};
};

// Whether a token was given and has been set.
inline bool cancelled(const CancelToken *token) noexcept { return token != nullptr && token->cancelled(); }

}  // namespace ov_sdk_client
