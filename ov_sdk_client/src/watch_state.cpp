// The watcher's state model and the change events between two readings.
#include "watch_state.hpp"

#include <algorithm>

namespace ov_sdk_client::detail {
namespace {

using ov_sdk_protocol::EthLinkState;

WatchEvent event(WatchChange change, const WatchedDevice &before, const WatchedDevice &after,
                 std::chrono::system_clock::time_point now, std::optional<std::size_t> interface = {}) {
    return WatchEvent{change, now, interface, before, after};
}

}  // namespace

// Interfaces are matched by position, and only the first min(before, after) are compared. With 3
// interfaces before and 2 after, indices 0 and 1 are checked and the third yields no event. Events
// come out in a fixed order: nickname, firmware, then each index in turn.
void changes_between(const WatchedDevice &before, const WatchedDevice &after,
                     std::chrono::system_clock::time_point now, std::vector<WatchEvent> &out) {
    if (before.nickname != after.nickname) out.push_back(event(WatchChange::Nickname, before, after, now));
    if (before.firmware_version != after.firmware_version)
        out.push_back(event(WatchChange::FirmwareVersion, before, after, now));
    const std::size_t common = std::min(before.interfaces.size(), after.interfaces.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto &was = before.interfaces[i];
        const auto &is = after.interfaces[i];
        if (was.link_state != is.link_state) {
            out.push_back(event(WatchChange::Link, before, after, now, i));
            // A changed link state gives only the Link event for that index, even if speed or role
            // differ too.
            continue;
        }
        // A link that is down reports whatever mode it last had; only an up
        // link's speed and role mean anything.
        if (is.link_state != EthLinkState::Up) continue;
        if (was.speed != is.speed) out.push_back(event(WatchChange::Speed, before, after, now, i));
        if (was.role != is.role) out.push_back(event(WatchChange::Role, before, after, now, i));
    }
}

// Devices are keyed by EAN and serial number, and each source owns at most one. An unknown key
// yields Appeared with an empty before view. A key this source already owns yields Back if it was
// unreachable, then the field changes.
bool WatchState::opened(Source source, WatchedDevice view, Clock::time_point now, std::vector<WatchEvent> &out) {
    const Key key{view.ean, view.serial_number};
    if (auto own = owned_.find(source); own != owned_.end() && own->second != key)
        forget(source, now, out);  // another device answers there now
    auto found = devices_.find(key);
    if (found == devices_.end()) {
        view.reachable = true;
        view.error.reset();
        out.push_back(event(WatchChange::Appeared, WatchedDevice{}, view, now));
        devices_.emplace(key, Entry{std::move(view), source});
        owned_[source] = key;
        return true;
    }
    // Another source owns this key, so there are no events and the entry is untouched. A device
    // this source held under a different key has already been forgotten above.
    if (found->second.owner != source) return false;
    // Copied because view is moved into the entry below.
    WatchedDevice before = found->second.view;
    view.reachable = true;
    view.error.reset();
    if (!before.reachable) out.push_back(event(WatchChange::Back, before, view, now));
    changes_between(before, view, now, out);
    found->second.view = std::move(view);
    return true;
}

void WatchState::polled(Source source, WatchedDevice view, Clock::time_point now, std::vector<WatchEvent> &out) {
    auto own = owned_.find(source);
    if (own == owned_.end()) return;
    // at() relies on every key in owned_ being in devices_: opened adds both together and forget
    // erases both.
    Entry &entry = devices_.at(own->second);
    view.reachable = true;
    view.error.reset();
    changes_between(entry.view, view, now, out);
    entry.view = std::move(view);
}

void WatchState::failed(Source source, Error error, Clock::time_point now, std::vector<WatchEvent> &out) {
    auto own = owned_.find(source);
    if (own == owned_.end()) return;
    Entry &entry = devices_.at(own->second);
    // Only the step from reachable to unreachable is reported. Later failures are dropped and the
    // first error stays in the view.
    if (!entry.view.reachable) return;
    WatchedDevice before = entry.view;
    entry.view.reachable = false;
    entry.view.error = std::move(error);
    out.push_back(event(WatchChange::Unreachable, before, entry.view, now));
}

void WatchState::removed(Source source, Clock::time_point now, std::vector<WatchEvent> &out) {
    forget(source, now, out);
}

void WatchState::forget(Source source, Clock::time_point now, std::vector<WatchEvent> &out) {
    auto own = owned_.find(source);
    if (own == owned_.end()) return;
    auto found = devices_.find(own->second);
    // Left carries the last view as both readings. The entry and the source's ownership are erased
    // together, so the source can later open another device.
    out.push_back(event(WatchChange::Left, found->second.view, found->second.view, now));
    devices_.erase(found);
    owned_.erase(own);
}

std::vector<WatchedDevice> WatchState::devices() const {
    std::vector<WatchedDevice> out;
    out.reserve(devices_.size());
    // std::map orders by the key pair, which gives the EAN-then-serial order.
    for (const auto &[key, entry] : devices_) out.push_back(entry.view);
    return out;
}

}  // namespace ov_sdk_client::detail
