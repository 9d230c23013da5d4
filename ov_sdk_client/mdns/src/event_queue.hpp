// The hand-over of browse events from the receive thread to the consumer:
// bounded, and closed once the browse has stopped.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "ov_mdns/browse_event.hpp"

namespace ov_mdns {

class EventQueue {
public:
    explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

    // Drops the event when `capacity` are unread, unless `always`.
    // Resolutions, the events a scan acts on, have a reserve of as many
    // again, so that a flood of instances found and forgotten while the
    // consumer is busy cannot crowd out a real device.
    void push(BrowseEvent event, bool always = false) {
        {
            std::lock_guard lock(mutex_);
            if (!add(event, always)) return;
        }
        ready_.notify_one();
    }

    // The events of one turn of the receive thread at once: one lock and one
    // wake-up however many a flood brings.
    void push_all(std::vector<BrowseEvent> &events) {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            for (auto &e : events) added = add(e, false) || added;
        }
        events.clear();
        if (added) ready_.notify_one();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::optional<BrowseEvent> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !events_.empty(); });
        if (events_.empty()) return std::nullopt;
        BrowseEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    // Under the lock.
    bool add(BrowseEvent &event, bool always) {
        const std::size_t limit = std::holds_alternative<ServiceResolved>(event) ? 2 * capacity_ : capacity_;
        if (closed_ || (!always && events_.size() >= limit)) return false;
        events_.push_back(std::move(event));
        return true;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BrowseEvent> events_;
    std::size_t capacity_;
    bool closed_ = false;
};

}  // namespace ov_mdns
