// Formats traced frames; the output layer writes them to standard error.
#include "frame_trace.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_client {

std::string trace_line(const ov_sdk_client::FrameEvent &frame) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(frame.time);
    const auto seconds = time_point_cast<std::chrono::seconds>(micros);
    const std::string device = frame.serial_number ? fmt::format("{:07}", *frame.serial_number)
                                                   : frame.peer.to_string();
    const bool sent = frame.direction == ov_sdk_client::FrameEvent::Direction::Sent;
    const std::uint16_t command = ov_sdk_protocol::decode_frame_header(frame.bytes).command;
    const char *arrow = sent ? "->" : "<-";
    if (frame.discarded) arrow = frame.unasked ? "<- (unasked, discarded)" : "<- (late, discarded)";
    bool response = false;
    const auto name = ov_sdk_client::command_name(command, &response);
    std::string out = fmt::format("{:%FT%T}.{:06}Z {} {} 0x{:04x} {}{} {} bytes:",
                                  fmt::gmtime(system_clock::to_time_t(seconds)),
                                  (micros - seconds).count(), device,
                                  arrow,
                                  command, name.value_or("unknown"),
                                  response && command != ov_sdk_client::kErrorResponseCommand ? " response" : "",
                                  frame.bytes.size());
    for (const std::uint8_t byte : frame.bytes) fmt::format_to(std::back_inserter(out), " {:02x}", byte);
    out += '\n';
    return out;
}

}  // namespace ov_client
