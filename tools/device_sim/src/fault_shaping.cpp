// Fault effects on the bytes of an answer, one case per fault kind.
#include "fault_shaping.hpp"

#include <algorithm>

#include "frame.hpp"
#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {
namespace {

// Payload length used by OversizeLength when the fault's value is 0.
constexpr std::uint32_t kDefaultOversizeLength = 5000;

// Builds an answer that is sent normally, with no pacing and not silent; only the bytes, closing
// and start delay vary.
Outgoing send(std::vector<std::uint8_t> bytes, bool close_after = false,
              std::chrono::milliseconds delay = {}) {
    Outgoing outgoing;
    outgoing.bytes = std::move(bytes);
    outgoing.close_after = close_after;
    outgoing.delay = delay;
    return outgoing;
}

}  // namespace

// These three kinds replace the answer entirely, so the request is never handed to the device's
// handlers.
bool fault_prevents_serving(const Fault &fault) {
    return fault.kind == FaultKind::ErrorResponse || fault.kind == FaultKind::Silent ||
           fault.kind == FaultKind::Close;
}

// Silent sends nothing and keeps the link. Close sends no bytes but ends the link. ErrorResponse,
// and any other kind passed here, gets an error frame with an empty payload.
Outgoing unserved(const Fault &fault) {
    switch (fault.kind) {
    case FaultKind::Silent: {
        Outgoing outgoing;
        outgoing.silent = true;
        return outgoing;
    }
    case FaultKind::Close:
        return send({}, true);
    default:
        return send(encode_frame(command::kErrorResponse, {}));
    }
}

Outgoing shape(AnswerBytes answer, const std::optional<Fault> &fault) {
    // code and payload are references into answer, so the resizes below change what encode_frame
    // receives.
    auto &[code, payload] = answer;
    if (!fault) {
        return send(encode_frame(code, payload));
    }
    switch (fault->kind) {
    case FaultKind::WrongCode: {
        // With value 0 the code is shifted by 2: a real code of 0x0101 goes out as 0x0103.
        auto wrong = fault->value != 0 ? static_cast<std::uint16_t>(fault->value)
                                       : static_cast<std::uint16_t>(code + 2);
        return send(encode_frame(wrong, payload));
    }
    case FaultKind::ShortPayload: {
        // Drops at most the whole payload: value 0 on a 10-byte payload drops 1 byte, and value 20
        // drops all 10.
        std::size_t drop = std::min<std::size_t>(fault->value == 0 ? 1 : fault->value, payload.size());
        payload.resize(payload.size() - drop);
        return send(encode_frame(code, payload));
    }
    case FaultKind::CloseMidHeader: {
        auto frame = encode_frame(code, payload);
        // Only the first 2 header bytes go out before the link closes.
        frame.resize(2);
        return send(std::move(frame), true);
    }
    case FaultKind::CloseMidPayload: {
        auto frame = encode_frame(code, payload);
        // The header is kept whole and half the payload follows: a 10-byte payload sends the
        // header plus 5 bytes.
        frame.resize(kHeaderSize + payload.size() / 2);
        return send(std::move(frame), true);
    }
    case FaultKind::Delay:
        return send(encode_frame(code, payload), false, std::chrono::milliseconds(fault->value));
    case FaultKind::Dribble: {
        Outgoing outgoing = send(encode_frame(code, payload));
        outgoing.byte_interval = std::chrono::milliseconds(fault->value);
        return outgoing;
    }
    case FaultKind::OversizeLength: {
        std::size_t length = fault->value == 0 ? kDefaultOversizeLength : fault->value;
        // Pads with zero bytes, never shrinks the real payload, and never exceeds kMaxPayload.
        // With value 0, a 12-byte payload grows to 5000 bytes, or to kMaxPayload if that is
        // smaller.
        payload.resize(std::clamp(length, payload.size(), kMaxPayload));
        return send(encode_frame(code, payload));
    }
    case FaultKind::CloseAfterChunk:
        // The full, unaltered answer goes out, and then the link closes.
        return send(encode_frame(code, payload), true);
    default:
        // Status and rejected chunks have already changed the answer itself.
        return send(encode_frame(code, payload));
    }
}

}  // namespace ov_device_sim
