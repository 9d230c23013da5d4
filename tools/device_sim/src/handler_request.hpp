// What a request handler works with: the device state under its lock, the
// request's payload behind the packet layer's reader, the service status to
// answer, and the answer's latency; with the readers of the payload's fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "device_state.hpp"
#include "frame.hpp"
#include "request_handlers.hpp"

namespace ov_device_sim {

inline constexpr std::uint16_t kStatusSuccess = OV_SERVICE_STATUS_SUCCESS;
inline constexpr std::uint16_t kStatusInvalidUtf8 = OV_SERVICE_STATUS_INVALID_UTF8;
inline constexpr std::uint16_t kStatusInvalidArgument = OV_SERVICE_STATUS_INVALID_ARGUMENT;
inline constexpr std::uint16_t kStatusInvalidInterface = OV_SERVICE_STATUS_INVALID_INTERFACE;

struct Request {
    DeviceState &state;
    ov_packet_t *packet;
    std::uint16_t code;    // the answer's command code
    std::uint16_t status;  // service status to answer, for the commands that carry one
    const std::optional<Fault> &fault;
    std::chrono::milliseconds latency{0};  // set by handlers that write flash
};

// The answer, or nullopt for a malformed request (answered 0xBAAD).
using Reply = std::optional<AnswerBytes>;

// Each reader takes the next field; nullopt when the payload is cut short.
std::optional<std::uint8_t> read_u8(Request &request);
std::optional<std::uint16_t> read_u16(Request &request);
std::optional<std::uint32_t> read_u32(Request &request);
// A text field; invalid UTF-8 is reported through `valid`.
std::optional<std::string> read_text(Request &request, bool &valid);
// Interface addressed by the request: the interface, or nullptr for an id
// the device does not have. nullopt when the id itself is missing.
std::optional<InterfaceSpec *> read_interface(Request &request, std::size_t *index = nullptr);

// An answer that carries only a service status.
Reply status_only(Request &request, std::uint16_t status);

}  // namespace ov_device_sim
