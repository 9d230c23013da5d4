// Fault records and the per-device fault table: which misbehaviour fires for
// which request, and the one-shot bookkeeping.
#include "ov_device_sim/fault.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ov_device_sim/command_codes.hpp"

namespace ov_device_sim {
namespace {

// Maps each fault kind to its external name in both directions, searched linearly by
// fault_kind_name and fault_kind_from_name.
constexpr std::array<std::pair<FaultKind, std::string_view>, 13> kKindNames{{
    {FaultKind::ErrorResponse, "error_response"},
    {FaultKind::WrongCode, "wrong_code"},
    {FaultKind::ShortPayload, "short_payload"},
    {FaultKind::CloseMidHeader, "close_mid_header"},
    {FaultKind::CloseMidPayload, "close_mid_payload"},
    {FaultKind::Close, "close"},
    {FaultKind::Silent, "silent"},
    {FaultKind::Delay, "delay"},
    {FaultKind::OversizeLength, "oversize_length"},
    {FaultKind::Status, "status"},
    {FaultKind::RejectChunk, "reject_chunk"},
    {FaultKind::CloseAfterChunk, "close_after_chunk"},
    {FaultKind::Dribble, "dribble"},
}};

// Chunk faults aim at one firmware chunk rather than at a command.
bool is_chunk_fault(FaultKind kind) {
    return kind == FaultKind::RejectChunk || kind == FaultKind::CloseAfterChunk;
}

// A chunk fault compares its value with the request's chunk index and ignores its own command
// field. For example, reject_chunk(3, r) fires only for a send-chunk request with index 3, and a
// request without a chunk index never matches it. Other kinds match their command, or any command
// through kAnyCommand.
bool matches(const Fault &fault, std::uint16_t command, std::optional<std::uint32_t> chunk_index) {
    if (is_chunk_fault(fault.kind)) {
        return command == command::kFirmwareUpdateSendChunk && chunk_index == fault.value;
    }
    return fault.command == kAnyCommand || fault.command == command;
}

// value and status default to 0; once keeps the default from Fault itself.
Fault make(std::uint16_t command, FaultKind kind, std::uint32_t value = 0,
           std::uint16_t status = 0) {
    return Fault{.command = command, .kind = kind, .value = value, .status = status};
}

}  // namespace

Fault Fault::error_response(std::uint16_t command) {
    return make(command, FaultKind::ErrorResponse);
}
// A code of 0 is stored as is, and the shaping step then answers with the real code plus 2.
Fault Fault::wrong_code(std::uint16_t command, std::uint16_t code) {
    return make(command, FaultKind::WrongCode, code);
}
// A byte count of 0 makes the shaping step drop one byte.
Fault Fault::short_payload(std::uint16_t command, std::uint32_t bytes) {
    return make(command, FaultKind::ShortPayload, bytes);
}
Fault Fault::close_mid_header(std::uint16_t command) {
    return make(command, FaultKind::CloseMidHeader);
}
Fault Fault::close_mid_payload(std::uint16_t command) {
    return make(command, FaultKind::CloseMidPayload);
}
Fault Fault::close(std::uint16_t command) { return make(command, FaultKind::Close); }
Fault Fault::silent(std::uint16_t command) { return make(command, FaultKind::Silent); }
Fault Fault::delay(std::uint16_t command, std::uint32_t milliseconds) {
    return make(command, FaultKind::Delay, milliseconds);
}
Fault Fault::dribble(std::uint16_t command, std::uint32_t milliseconds_per_byte) {
    return make(command, FaultKind::Dribble, milliseconds_per_byte);
}
// A length of 0 makes the shaping step use its default of 5000.
Fault Fault::oversize_length(std::uint16_t command, std::uint32_t length) {
    return make(command, FaultKind::OversizeLength, length);
}
// The status goes in the status field; value stays 0.
Fault Fault::service_status(std::uint16_t command, std::uint16_t status) {
    return make(command, FaultKind::Status, 0, status);
}
Fault Fault::finalize_status(std::uint16_t status) {
    return service_status(command::kFirmwareUpdateFinalize, status);
}
// The chunk index goes in value, where matches() compares it, and the result goes in status.
Fault Fault::reject_chunk(std::uint32_t chunk_index, std::uint16_t result) {
    return make(command::kFirmwareUpdateSendChunk, FaultKind::RejectChunk, chunk_index, result);
}
Fault Fault::close_after_chunk(std::uint32_t chunk_index) {
    return make(command::kFirmwareUpdateSendChunk, FaultKind::CloseAfterChunk, chunk_index);
}

// For chunk kinds the given command is replaced with the send-chunk command, so matches() and the
// table agree whatever the caller passed.
Fault Fault::of_kind(FaultKind kind, std::uint16_t command, std::uint32_t value,
                     std::uint16_t status, bool once) {
    Fault fault = make(is_chunk_fault(kind) ? command::kFirmwareUpdateSendChunk : command, kind,
                       value, status);
    fault.once = once;
    return fault;
}

Fault Fault::one_shot() const {
    Fault copy = *this;
    copy.once = true;
    return copy;
}

// Kinds not in the table get "unknown".
std::string_view fault_kind_name(FaultKind kind) {
    for (const auto &[k, name] : kKindNames) {
        if (k == kind) {
            return name;
        }
    }
    return "unknown";
}

// Only an exact, case-sensitive name yields a kind.
std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
    for (const auto &[kind, n] : kKindNames) {
        if (n == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// take() looks for the first match in insertion order, so when several faults match, the one added
// earlier wins.
void FaultTable::add(const Fault &fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Fault> FaultTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

// Returns a copy of the first matching fault, so the caller can use it after the lock is released.
// A once fault is removed when it fires; any other fault stays and fires on every later match.
std::optional<Fault> FaultTable::take(std::uint16_t command,
                                      std::optional<std::uint32_t> chunk_index) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find_if(
        faults_, [&](const Fault &fault) { return matches(fault, command, chunk_index); });
    if (it == faults_.end()) {
        return std::nullopt;
    }
    Fault fired = *it;
    if (fired.once) {
        faults_.erase(it);
    }
    return fired;
}

}  // namespace ov_device_sim
