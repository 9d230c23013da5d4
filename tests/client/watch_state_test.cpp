// The watcher's state model alone: which readings make which events, and
// which source owns a device.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "watch_state.hpp"

namespace {

namespace client = ov_sdk_client;
using client::WatchChange;
using client::WatchedDevice;
using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::EthRole;
using ov_sdk_protocol::InterfaceStatus;
using ov_sdk_protocol::InterfaceType;
using Change = std::pair<WatchChange, std::optional<std::size_t>>;

// A default time point; every call in these tests gets the same instant, so no expectation depends
// on timing.
const auto kNow = std::chrono::system_clock::time_point{};

// Builds a T1 interface reading whose speed and role default, so a case names only what it
// changes: link(Down) is a down T1 leader at 100 Mbit full duplex.
InterfaceStatus link(EthLinkState state, EthLinkSpeed speed = EthLinkSpeed::Mbit100FullDuplex,
                     EthRole role = EthRole::Leader) {
    return {InterfaceType::T1, state, role, speed};
}

// Built by initialisation: g++ 12 at -O3 warns falsely (stringop-overflow)
// about assigning the texts afterwards.
WatchedDevice device(std::uint64_t serial = 7) {
    // Two calls with the same serial compare equal: ean 1 and two identical interfaces that are
    // up. Only the serial varies, and it defaults to 7.
    return WatchedDevice{.ean = 1,
                         .serial_number = serial,
                         .nickname = "a",
                         .firmware_version = "1.0",
                         .interfaces = {link(EthLinkState::Up), link(EthLinkState::Up)}};
}

// Reduces each event to its change and interface index so expectations compare kind, position and
// order only. Device-wide changes carry an empty index.
std::vector<Change> kinds(const std::vector<client::WatchEvent> &events) {
    std::vector<Change> out;
    for (const auto &e : events) out.emplace_back(e.change, e.interface);
    return out;
}

TEST(WatchChanges, EachDifferenceIsOneEventAndADownLinkHidesItsMode) {
    constexpr auto Up = EthLinkState::Up;
    constexpr auto Down = EthLinkState::Down;
    struct Case {
        const char *what;
        void (*edit)(WatchedDevice &before, WatchedDevice &after);
        std::vector<Change> expected;
    };
    // Each case edits a copy of one baseline. The expected lists also fix the order: Speed before
    // Role, Nickname before FirmwareVersion. A link going down reports Link alone even when its
    // mode changes too. Mode changes on a link that is down in both readings report nothing. A
    // missing interface reports nothing.
    const std::vector<Case> cases{
        {"nothing", [](auto &, auto &) {}, {}},
        {"link down", [](auto &, auto &a) { a.interfaces[1] = link(Down); }, {{WatchChange::Link, 1}}},
        {"link down with another mode", [](auto &, auto &a) { a.interfaces[0] = link(Down, EthLinkSpeed::Mbit10HalfDuplex); },
         {{WatchChange::Link, 0}}},
        {"speed", [](auto &, auto &a) { a.interfaces[0].speed = EthLinkSpeed::Mbit1000FullDuplex; },
         {{WatchChange::Speed, 0}}},
        {"speed and role", [](auto &, auto &a) { a.interfaces[1] = link(Up, EthLinkSpeed::Mbit10FullDuplex, EthRole::Follower); },
         {{WatchChange::Speed, 1}, {WatchChange::Role, 1}}},
        {"mode of a link down in both",
         [](auto &b, auto &a) {
             b.interfaces[0] = link(Down);
             a.interfaces[0] = link(Down, EthLinkSpeed::Mbit10FullDuplex, EthRole::Follower);
         },
         {}},
        {"nickname and firmware",
         [](auto &, auto &a) {
             a.nickname += 'b';
             a.firmware_version += ".1";
         },
         {{WatchChange::Nickname, {}}, {WatchChange::FirmwareVersion, {}}}},
        {"an interface fewer", [](auto &, auto &a) { a.interfaces.pop_back(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each case, so one case's edits never carry into the next.
        WatchedDevice before = device(), after = device();
        c.edit(before, after);
        std::vector<client::WatchEvent> events;
        // changes_between appends to the vector it is given; it starts empty here, so the
        // comparison sees only this case's events.
        client::detail::changes_between(before, after, kNow, events);
        EXPECT_EQ(kinds(events), c.expected);
        // Every event carries both whole snapshots, not only the field that changed.
        for (const auto &e : events) {
            EXPECT_EQ(e.before, before);
            EXPECT_EQ(e.after, after);
        }
    }
}

TEST(WatchState, LifecycleOfOneDeviceAndItsSecondAnnouncement) {
    client::detail::WatchState state;
    std::vector<client::WatchEvent> events;
    // Clearing before each action makes each expectation see only the events of that one action.
    const auto step = [&](auto &&action) {
        events.clear();
        action();
        return kinds(events);
    };
    // One error value is reused for both failures, so the stored error can be compared with it
    // afterwards.
    const client::Error silent{client::Error::Kind::TcpStreamReadError, "Failed to read packet header"};

    // Source 1 opens the device first; opened returns true and the device is reported as Appeared.
    EXPECT_EQ(step([&] { EXPECT_TRUE(state.opened(1, device(), kNow, events)); }),
              (std::vector<Change>{{WatchChange::Appeared, {}}}));
    // Another source reaching the same device leaves it to the first.
    EXPECT_EQ(step([&] { EXPECT_FALSE(state.opened(2, device(), kNow, events)); }), std::vector<Change>{});
    // A poll from a source that does not own the device yields no event.
    EXPECT_EQ(step([&] { state.polled(2, device(), kNow, events); }), std::vector<Change>{});
    // Failing is said once, however long it lasts.
    EXPECT_EQ(step([&] { state.failed(1, silent, kNow, events); }),
              (std::vector<Change>{{WatchChange::Unreachable, {}}}));
    EXPECT_EQ(step([&] { state.failed(1, silent, kNow, events); }), std::vector<Change>{});
    // An unreachable device stays listed, with reachable false and the last error kept.
    ASSERT_EQ(state.devices().size(), 1u);
    EXPECT_FALSE(state.devices()[0].reachable);
    EXPECT_EQ(state.devices()[0].error, silent);
    // Back with what changed while it was away.
    WatchedDevice renamed = device();
    renamed.nickname += 'b';
    // The owning source opens it again: opened returns true, and Back comes before the field
    // changes found since the last good reading.
    EXPECT_EQ(step([&] { EXPECT_TRUE(state.opened(1, renamed, kNow, events)); }),
              (std::vector<Change>{{WatchChange::Back, {}}, {WatchChange::Nickname, {}}}));
    EXPECT_TRUE(state.devices()[0].reachable);
    // Another device answering at the source: the first one left.
    EXPECT_EQ(step([&] { EXPECT_TRUE(state.opened(1, device(8), kNow, events)); }),
              (std::vector<Change>{{WatchChange::Left, {}}, {WatchChange::Appeared, {}}}));
    // Removing source 1 drops its device. Source 2 reached serial 7 earlier, yet nothing is listed
    // for it.
    EXPECT_EQ(step([&] { state.removed(1, kNow, events); }), (std::vector<Change>{{WatchChange::Left, {}}}));
    EXPECT_TRUE(state.devices().empty());
    // Now the second source may have the device.
    EXPECT_EQ(step([&] { EXPECT_TRUE(state.opened(2, device(), kNow, events)); }),
              (std::vector<Change>{{WatchChange::Appeared, {}}}));
}

TEST(WatchState, DevicesAreSortedByEanThenSerial) {
    client::detail::WatchState state;
    std::vector<client::WatchEvent> events;
    // Opened in serial order 9, 3, 5, with the last given ean 0. The result puts (0, 5) first even
    // though its serial is the middle one; ean decides before serial.
    WatchedDevice a = device(9), b = device(3), c = device(5);
    c.ean = 0;
    state.opened(1, a, kNow, events);
    state.opened(2, b, kNow, events);
    state.opened(3, c, kNow, events);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
    for (const auto &d : state.devices()) keys.emplace_back(d.ean, d.serial_number);
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}, {1, 3}, {1, 9}}));
}

}  // namespace
