// Reads a browse's events until a condition holds or a time limit passes,
// then stops the browser and takes the rest, so every test ends bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ov_mdns/browser.hpp"

namespace ov_mdns_test {

using Events = std::vector<ov_mdns::BrowseEvent>;

// Returns everything the stream produced: the events read until done held or the limit passed,
// plus those drained after the browser was stopped.
inline Events collect(ov_mdns::Browser &browser, ov_mdns::EventStream &stream,
                      const std::function<bool(const Events &)> &done, std::chrono::milliseconds limit) {
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    // The watchdog stops the browser in both outcomes: on timeout it unblocks a next() that is
    // waiting with no events, and after an early finish it lets the final drain reach the end of
    // the stream.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers a notify that arrives before the wait starts, as well as spurious
        // wakeups.
        finished_cv.wait_for(lock, limit, [&] { return finished; });
        lock.unlock();
        browser.stop();
    });
    Events events;
    while (auto e = stream.next()) {
        events.push_back(std::move(*e));
        if (done(events)) break;
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    finished_cv.notify_one();
    watchdog.join();
    while (auto e = stream.next()) events.push_back(std::move(*e));
    return events;
}

template <class E>
std::vector<E> of_kind(const Events &events) {
    std::vector<E> out;
    for (const auto &e : events)
        if (const auto *x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
}

// The returned predicate recounts every collected event on each call, because collect hands it the
// whole vector each time.
template <class E>
std::function<bool(const Events &)> at_least(std::size_t n) {
    return [n](const Events &events) { return of_kind<E>(events).size() >= n; };
}

}  // namespace ov_mdns_test
