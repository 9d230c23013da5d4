// In-process mDNS browser: finds and resolves the instances of one service
// type on every usable interface. Written here because no Debian library
// fits: avahi needs its daemon, which test benches and containers lack.
//
// Thread safety: the browser runs one receive thread of its own per browse;
// stop() may be called from any thread, next() from one consumer thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ov_mdns/browse_event.hpp"
#include "ov_mdns/netif.hpp"
#include "ov_mdns/service_tracker.hpp"

namespace ov_mdns {

struct BrowserOptions {
    InterfaceChoice interfaces;
    bool ipv4 = true;
    bool ipv6 = true;
    // False: leave port 5353 alone and browse with unicast-reply queries only,
    // as happens by itself when the port cannot be had.
    bool multicast_port = true;
    TrackerLimits limits;
    std::chrono::milliseconds settle{40};
    // Events beyond this many unread ones are dropped; resolutions only
    // beyond twice as many.
    std::size_t max_queued_events = 8192;
};

class EventQueue;

// The events of one browse, in order; starts with SearchStarted and, after
// stop(), ends with SearchStopped.
class EventStream {
public:
    explicit EventStream(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    // Blocks until an event is there; absent once the browse has stopped and
    // every queued event has been taken.
    std::optional<BrowseEvent> next();

private:
    std::shared_ptr<EventQueue> queue_;
};

class Browser {
public:
    // Chooses the interfaces and opens the sockets; fails when no socket
    // could be opened. Without a usable interface it succeeds with none, and
    // its browse finds nothing.
    static std::expected<Browser, std::string> create(BrowserOptions options = {});

    // Starts the receive thread and the queries. One service type per browser.
    std::expected<EventStream, std::string> browse(std::string_view service_type);

    // The device behind a reported instance answered: the browse keeps it
    // whatever a flood of other instances does (ServiceTracker::confirm).
    // Any thread; taken by the receive thread at its next turn.
    void confirm(std::string instance_name);

    // Prompt: wakes the receive thread, which reports what is pending, then
    // SearchStopped, and ends; returns once it has. Idempotent.
    void stop();

    // The interfaces the browser listens on; empty when none was usable.
    const std::vector<NetInterface> &interfaces() const;
    // Whether port 5353 could be had on any interface.
    bool has_multicast_port() const;

    Browser(Browser &&) noexcept;
    Browser &operator=(Browser &&) noexcept;
    ~Browser();

    struct Impl;

private:
    explicit Browser(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov_mdns
