// Turns a device's answer into what goes on the wire when a fault fired:
// wrong codes, cut or padded payloads, delays, silences and dropped links.
#pragma once

#include <optional>

#include "device_model.hpp"
#include "request_handlers.hpp"

namespace ov_device_sim {

// Faults that take the place of serving the request at all (the device
// state stays untouched): 0xBAAD, silence, a closed connection.
bool fault_prevents_serving(const Fault &fault);

// The outgoing action for a request the device did not serve.
Outgoing unserved(const Fault &fault);

// The outgoing action for a served request, shaped by the fault if any.
Outgoing shape(AnswerBytes answer, const std::optional<Fault> &fault);

}  // namespace ov_device_sim
