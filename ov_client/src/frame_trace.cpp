// Formats the trace lines of frames and connection events; the output layer
// writes them to standard error.
#include "frame_trace.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ov_sdk_client/util.hpp"
#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_client {

namespace {

// When and which device: the serial number, or the address while the
// connection opens.
std::string line_start(std::chrono::system_clock::time_point time, const ov_sdk_client::SocketAddress &peer,
                       std::optional<std::uint64_t> serial_number) {
    using namespace std::chrono;
    // Both casts truncate, so the difference between them is the part of the second in whole
    // microseconds. For example, 09:30:01.1234567 gives micros 09:30:01.123456 and seconds
    // 09:30:01, so the fraction is 123456.
    const auto micros = time_point_cast<microseconds>(time);
    const auto seconds = time_point_cast<std::chrono::seconds>(micros);
    // gmtime gives the UTC date and time of the whole second. The fraction is padded to six digits
    // (42 µs prints as ".000042") and followed by "Z". The device is shown by its serial number
    // once one is known, and by the peer's address before that.
    return fmt::format("{:%FT%T}.{:06}Z {}", fmt::gmtime(system_clock::to_time_t(seconds)),
                       (micros - seconds).count(),
                       serial_number ? ov_sdk_client::format_serial_number(*serial_number) : peer.to_string());
}

}  // namespace

// Each kind gets its own text. The line then begins with the time and device, "!!" marks a
// connection event apart from a frame's arrow, and the text is prefixed with the name of the
// operation the event happened during.
std::string trace_line(const ov_sdk_client::ConnectionEvent &event) {
    using Kind = ov_sdk_client::ConnectionEvent::Kind;
    std::string what;
    switch (event.kind) {
    case Kind::NoAnswer:
        what = fmt::format("no answer within {} ms", event.waited.count());
        break;
    case Kind::ClosedByPeer:
        what = "connection closed by peer";
        break;
    case Kind::Reopened:
        what = fmt::format("connection opened again ({})", event.reason);
        break;
    case Kind::NotReopened:
        what = fmt::format("connection not opened again: {}", event.reason);
        break;
    }
    return fmt::format("{} !! {}: {}\n", line_start(event.time, event.peer, event.serial_number),
                       ov_sdk_client::operation_info(event.operation).name, what);
}

// Each line carries the frame's time, device, direction, the command code and its name, the
// length, and then each byte.
std::string trace_line(const ov_sdk_client::FrameEvent &frame) {
    const bool sent = frame.direction == ov_sdk_client::FrameEvent::Direction::Sent;
    // The command code comes from the frame's own header bytes. It gives both the hex code and the
    // name looked up below.
    const std::uint16_t command = ov_sdk_protocol::decode_frame_header(frame.bytes).command;
    const char *arrow = sent ? "->" : "<-";
    // For a discarded frame, this arrow replaces the one chosen from the direction.
    if (frame.discarded) arrow = frame.unasked ? "<- (unasked, discarded)" : "<- (late, discarded)";
    bool response = false;
    // command_name sets `response` when the code belongs to an answer. It returns no name for an
    // unknown code, which is then printed as "unknown".
    const auto name = ov_sdk_client::command_name(command, &response);
    // The code is padded to four hex digits. The " response" suffix is added for answers, but not
    // for the error response code, whose name stands alone.
    std::string out = fmt::format("{} {} 0x{:04x} {}{} {} bytes:",
                                  line_start(frame.time, frame.peer, frame.serial_number), arrow,
                                  command, name.value_or("unknown"),
                                  response && command != ov_sdk_client::kErrorResponseCommand ? " response" : "",
                                  frame.bytes.size());
    // Each byte is added as a space and two hex digits, so bytes 03 00 give " 03 00". An empty
    // frame ends at "0 bytes:".
    for (const std::uint8_t byte : frame.bytes) fmt::format_to(std::back_inserter(out), " {:02x}", byte);
    out += '\n';
    return out;
}

}  // namespace ov_client
