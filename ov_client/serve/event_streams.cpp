/*
 * Keeps the open streams in a set guarded by mutex_, and gives each stream its own queue, mutex
 * and condition variable. publish takes mutex_ and then each stream's mutex; next takes only the
 * stream's mutex.
 */
#include "event_streams.hpp"

namespace ov_client::serve {

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
    std::lock_guard lock(mutex_);
    // Once stop has run, no stream opens.
    if (stopping_ || streams_.size() >= max_streams_) return nullptr;
    auto stream = std::make_shared<Stream>();
    streams_.insert(stream);
    return stream;
}

void EventStreams::close(const std::shared_ptr<Stream> &stream) {
    std::lock_guard lock(mutex_);
    streams_.erase(stream);
}

void EventStreams::publish(const std::string &event) {
    std::lock_guard lock(mutex_);
    for (const auto &stream : streams_) {
        {
            std::lock_guard own(stream->mutex);
            // A full queue drops the event and marks the stream; from then on next returns nullopt
            // for it, so the reader loses the stream rather than missing events silently.
            if (stream->events.size() >= max_queued_)
                stream->overflowed = true;
            else
                stream->events.push_back(event);
        }
        stream->ready.notify_one();
    }
}

std::optional<std::deque<std::string>> EventStreams::next(Stream &stream, std::chrono::milliseconds wait) {
    std::unique_lock lock(stream.mutex);
    // stopping_ is part of the predicate, and stop notifies under the stream's mutex, so a waiter
    // cannot miss the wakeup.
    stream.ready.wait_for(lock, wait, [&] { return !stream.events.empty() || stream.overflowed || stopping_; });
    if (stream.overflowed || stopping_) return std::nullopt;
    std::deque<std::string> batch;
    // The swap hands over every queued event at once and leaves the queue empty.
    batch.swap(stream.events);
    return batch;
}

void EventStreams::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto &stream : streams_) {
        std::lock_guard own(stream->mutex);
        stream->ready.notify_all();
    }
}

}  // namespace ov_client::serve
