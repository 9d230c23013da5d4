// A connection behind its lock, poisoned for good by an exception that
// escapes while it is held.
//
// Thread safety: any thread may use a connection; whole exchanges are
// serialised by its lock, different connections run in parallel.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "ov_sdk_client/connection_info.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client {

// ConnectionInfo behind its lock. Held through shared_ptr by the Device and
// every Interface of it; the stream closes with the last reference.
class LockedConnection {
public:
    explicit LockedConnection(TcpStream stream, SharedObserver observer = {}, SocketAddress peer = {}) {
        info_.stream = std::move(stream);
        info_.observer = std::move(observer);
        info_.peer = peer;
    }

    // Exclusive access for one operation. If the operation ends by an
    // exception escaping while the guard is held, the connection is poisoned
    // for good.
    class Guard {
    public:
        explicit Guard(LockedConnection &c)
            : c_(&c), lock_(c.mutex_), exceptions_(std::uncaught_exceptions()) {}
        // With the lock already taken.
        Guard(LockedConnection &c, std::unique_lock<std::mutex> held)
            : c_(&c), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
        // A moved-from guard holds nothing and must not poison on unwinding.
        Guard(Guard &&other) noexcept
            : c_(std::exchange(other.c_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        ~Guard() {
            if (c_ && std::uncaught_exceptions() > exceptions_) c_->poisoned_ = true;
        }
        ConnectionInfo &operator*() const { return c_->info_; }
        ConnectionInfo *operator->() const { return &c_->info_; }

    private:
        LockedConnection *c_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // FailedToAquireLock when poisoned; nothing else is touched then. On a
    // fiber the wait for the lock parks the fiber: another fiber of the
    // same thread may hold it across a read.
    std::expected<Guard, Error> lock();

    bool poisoned() const;

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    ConnectionInfo info_;
};

using SharedConnection = std::shared_ptr<LockedConnection>;

}  // namespace ov_sdk_client
