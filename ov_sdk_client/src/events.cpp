// The standard observer: the lines the library has always printed, written
// with C stdio so that a full or closed output costs the host nothing.
#include "ov_sdk_client/events.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ov_sdk_client {
namespace {

void write_line(std::string_view line) noexcept {
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace

std::string standard_event_line(const Event &event) {
    if (const auto *failed = std::get_if<DeviceOpenFailed>(&event)) {
        if (failed->error.kind == Error::Kind::ClientSoftwareTooOldForDevice)
            return "Encountered a device with newer (incompatible) firmware\n";
        return fmt::format("Failed to connect to device {}\n", failed->error.debug());
    }
    if (const auto *refused = std::get_if<TimeoutNotSet>(&event))
        return fmt::format("Failed to set TCP {} timeout {}\n",
                           refused->which == TimeoutNotSet::Which::Read ? "read" : "write", refused->reason);
    if (const auto *conversion = std::get_if<ConversionNotImplemented>(&event))
        return fmt::format("Conversion error not implemented, {}\n", debug_quote(conversion->text));
    return {};
}

void print_standard_event(const Event &event) noexcept {
    try {
        if (const std::string line = standard_event_line(event); !line.empty()) write_line(line);
    } catch (...) {
        // Out of memory for a diagnostic line: the line is dropped.
    }
}

namespace {

SharedObserver make_standard_observer() {
    Observer observer(print_standard_event);
    observer.wants_frames = false;
    return std::make_shared<const Observer>(std::move(observer));
}

}  // namespace

SharedObserver standard_observer() {
    static const SharedObserver observer = make_standard_observer();
    return observer;
}

bool shows_frames(const SharedObserver &observer) noexcept {
    return observer && *observer && observer->wants_frames;
}

void notify(const SharedObserver &observer, const Event &event) noexcept {
    if (!observer || !*observer) return;
    try {
        (*observer)(event);
    } catch (...) {
        // An observer's failure is not the operation's.
    }
}

}  // namespace ov_sdk_client
