// The command dispatch of a simulated device: one table row per request
// code, with the protocol version it needs and the handler that answers it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "device_state.hpp"
#include "ov_device_sim/fault.hpp"

namespace ov_device_sim {

using AnswerBytes = std::pair<std::uint16_t, std::vector<std::uint8_t>>;

// An answer and how long the device takes to give it (flash writes).
struct Served {
    AnswerBytes answer;
    std::chrono::milliseconds latency{0};
};

// Answers one request on `state`: the right answer, or 0xBAAD for unknown
// codes, codes the device's protocol version lacks and malformed requests.
// A Status or chunk fault in `fault` changes the answer.
Served answer_request(DeviceState &state, std::uint16_t command,
                           std::span<const std::uint8_t> frame, const std::optional<Fault> &fault);

}  // namespace ov_device_sim
