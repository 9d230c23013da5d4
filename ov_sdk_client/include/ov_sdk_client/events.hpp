// What the client library has to tell beside its results: frames on the
// wire, what befell a connection, devices a scan could not open, settings a
// connection refused. The
// library prints nothing itself; it hands each event to the observer its
// caller gave, and `print_standard_event` prints what the library has always
// printed, for callers that want that.
//
// Observers are called from the thread doing the work: frames on the calling
// thread under the connection lock, scan events from the scan's connection
// threads, several at once. An observer must be thread-safe and must not call
// back into the device whose frame it is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/operation.hpp"
#include "ov_sdk_client/socket_address.hpp"

namespace ov_sdk_client {

// One whole frame as it went out or came in: header and payload.
struct FrameEvent {
    enum class Direction : std::uint8_t { Sent, Received };
    Direction direction = Direction::Sent;
    Operation operation = Operation::GetVersion;
    SocketAddress peer;
    // Absent until the device has told it, while the connection opens.
    std::optional<std::uint64_t> serial_number;
    // Borrowed from the connection's buffer: valid only while the observer
    // call runs; an observer that keeps the frame copies it.
    std::span<const std::uint8_t> bytes;
    std::chrono::system_clock::time_point time;
    // A frame no request waits for, read and thrown away before this
    // operation's request went out: a late answer to an earlier request, or
    // (unasked) one the device sent though nothing was owed.
    bool discarded = false;
    bool unasked = false;
};

// What befell a device connection beside its frames: a request whose answer
// did not come in time, the device closing the connection, the connection
// opened again (or not) for the next request. Told on the calling thread
// under the connection lock, as frames are.
struct ConnectionEvent {
    enum class Kind : std::uint8_t {
        NoAnswer,      // no answer to `operation` within `waited`
        ClosedByPeer,  // the device closed or reset the connection
        Reopened,      // opened again for `operation`; the same device answered
        NotReopened,   // could not be opened again for `operation`: `reason`
    };
    Kind kind = Kind::NoAnswer;
    Operation operation = Operation::GetVersion;
    SocketAddress peer;
    std::optional<std::uint64_t> serial_number;
    std::chrono::milliseconds waited{0};
    std::string reason;
    std::chrono::system_clock::time_point time;
};

// A device a scan resolved could not be opened; it is left out of the list.
struct DeviceOpenFailed {
    Error error;
    // The address as the caller named it ("host:port"), for a device given by
    // address; empty for one a scan found.
    std::string address;
};

// A connection refused a timeout setting; it works on without it.
struct TimeoutNotSet {
    enum class Which : std::uint8_t { Read, Write };
    Which which = Which::Read;
    std::string reason;  // the platform's diagnostic
};

// A device's answer held a value the client cannot convert; the call
// returns NotImplemented.
struct ConversionNotImplemented {
    std::string text;
};

// No network interface could be browsed (none up and multicast-capable),
// so the scan's list is empty whatever is out there.
struct NoInterfaceToBrowse {};

using Event = std::variant<FrameEvent, DeviceOpenFailed, TimeoutNotSet, ConversionNotImplemented,
                           NoInterfaceToBrowse, ConnectionEvent>;

// A callback for events, and whether it wants frame events at all.
struct Observer : std::function<void(const Event &)> {
    using std::function<void(const Event &)>::function;
    // False for an observer that ignores frames, so that the frame route
    // builds no event (a clock read and copies on every request).
    bool wants_frames = true;
};

// Shared by a client and every connection it opens, so devices keep their
// observer after the client is gone.
using SharedObserver = std::shared_ptr<const Observer>;

// The lines the library has always written to standard output: a device a
// scan could not open, a refused timeout, an unconverted value. Frames,
// connection events and NoInterfaceToBrowse print nothing. A failed write is ignored.
void print_standard_event(const Event &event) noexcept;

// The line print_standard_event writes, with its line end; empty for the
// events it leaves out.
std::string standard_event_line(const Event &event);

// An observer that is print_standard_event.
SharedObserver standard_observer();

// Whether frame events reach anyone: false without an observer and for one
// that does not want them, such as the standard one.
bool shows_frames(const SharedObserver &observer) noexcept;

// Calls the observer, if any; an exception it throws is dropped, as the
// library's work must go on.
void notify(const SharedObserver &observer, const Event &event) noexcept;

}  // namespace ov_sdk_client
