// The watcher's state model: the current view of every device, which poll
// source owns it, and the change events each new reading makes. No I/O and
// no lock of its own (the watcher holds one around it), so its rules are
// tested without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov_sdk_client/watch.hpp"

namespace ov_sdk_client::detail {

// The events that take a device from one reading to the next: nickname,
// firmware version, then per interface its link, or (for a link up in both)
// speed and role.
void changes_between(const WatchedDevice &before, const WatchedDevice &after,
                     std::chrono::system_clock::time_point now, std::vector<WatchEvent> &out);

class WatchState {
public:
    using Source = std::uint64_t;
    using Clock = std::chrono::system_clock;

    // A source opened a device and read it. False when another source already
    // watches that device (a second announcement of it): the caller closes it.
    bool opened(Source source, WatchedDevice view, Clock::time_point now, std::vector<WatchEvent> &out);
    // A later reading by the source that opened the device.
    void polled(Source source, WatchedDevice view, Clock::time_point now, std::vector<WatchEvent> &out);
    // The source could not open or poll its device.
    void failed(Source source, Error error, Clock::time_point now, std::vector<WatchEvent> &out);
    // The source is gone (its announcement withdrawn): so is its device.
    void removed(Source source, Clock::time_point now, std::vector<WatchEvent> &out);

    // Sorted by EAN, then serial number.
    std::vector<WatchedDevice> devices() const;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // EAN, serial number
    struct Entry {
        WatchedDevice view;
        Source owner = 0;
    };
    void forget(Source source, Clock::time_point now, std::vector<WatchEvent> &out);

    std::map<Key, Entry> devices_;
    std::unordered_map<Source, Key> owned_;
};

}  // namespace ov_sdk_client::detail
