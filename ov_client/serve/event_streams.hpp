// The open Server-Sent Event streams: every event is queued for each of
// them; a reader too slow to keep up loses its stream (it reconnects and
// reads the list again) instead of holding memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace ov_client::serve {

class EventStreams {
public:
    struct Stream {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> events;
        bool overflowed = false;
    };

    EventStreams(std::size_t max_streams, std::size_t max_queued)
        : max_streams_(max_streams), max_queued_(max_queued) {}

    // Null when max_streams are open.
    std::shared_ptr<Stream> open();
    void close(const std::shared_ptr<Stream> &stream);
    void publish(const std::string &event);

    // What the stream has to send next: its queued events, or an empty
    // batch after `wait` with none; nothing once it overflowed or the
    // streams were stopped.
    std::optional<std::deque<std::string>> next(Stream &stream, std::chrono::milliseconds wait);
    void stop();

private:
    std::size_t max_streams_;
    std::size_t max_queued_;
    std::mutex mutex_;
    std::set<std::shared_ptr<Stream>> streams_;
    // Read under a stream's mutex, which publish takes inside mutex_.
    std::atomic<bool> stopping_{false};
};

}  // namespace ov_client::serve
