// Misbehaviour a simulated device can be told to show, per request code: the
// fault record, its kinds, and the thread-safe table each device consults.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace ov_device_sim {

// Matches every request code.
inline constexpr std::uint16_t kAnyCommand = 0;

enum class FaultKind : std::uint8_t {
    ErrorResponse,    // answer 0xBAAD with an empty payload
    WrongCode,        // answer the right payload under code `value` (0: response code + 2)
    ShortPayload,     // drop the last `value` payload bytes (0: 1), header agrees
    CloseMidHeader,   // send 2 header bytes, then close the connection
    CloseMidPayload,  // send the header and half the payload, then close
    Close,            // close the connection without answering
    Silent,           // never answer this request; the connection stays open
    Delay,            // answer after `value` milliseconds
    OversizeLength,   // announce `value` payload bytes (0: 5000) and send that many
    Status,           // answer service status `status` (action commands, finalize)
    RejectChunk,      // answer chunk index `value` with result `status` (0: 1), not stored
    CloseAfterChunk,  // store and acknowledge chunk index `value`, then close
    Dribble,          // send the answer one byte every `value` milliseconds
};

struct Fault {
    std::uint16_t command = kAnyCommand;
    FaultKind kind = FaultKind::ErrorResponse;
    std::uint32_t value = 0;
    std::uint16_t status = 0;
    bool once = false;  // removed from the table after it fired once

    static Fault error_response(std::uint16_t command);
    static Fault wrong_code(std::uint16_t command, std::uint16_t code = 0);
    static Fault short_payload(std::uint16_t command, std::uint32_t bytes = 1);
    static Fault close_mid_header(std::uint16_t command);
    static Fault close_mid_payload(std::uint16_t command);
    static Fault close(std::uint16_t command);
    static Fault silent(std::uint16_t command);
    static Fault delay(std::uint16_t command, std::uint32_t milliseconds);
    static Fault oversize_length(std::uint16_t command, std::uint32_t length = 5000);
    static Fault service_status(std::uint16_t command, std::uint16_t status);
    static Fault finalize_status(std::uint16_t status);
    static Fault reject_chunk(std::uint32_t chunk_index, std::uint16_t result = 1);
    static Fault close_after_chunk(std::uint32_t chunk_index);
    static Fault dribble(std::uint16_t command, std::uint32_t milliseconds_per_byte);

    // Any kind from its parts, as fleet files and the command line give
    // them; chunk faults always concern the send-chunk request.
    static Fault of_kind(FaultKind kind, std::uint16_t command, std::uint32_t value,
                         std::uint16_t status, bool once);

    Fault one_shot() const;
    bool operator==(const Fault &) const = default;
};

// Text names of the kinds, as used in fleet files and on the command line
// ("error_response", "wrong_code", ..., "close_after_chunk").
std::string_view fault_kind_name(FaultKind kind);
std::optional<FaultKind> fault_kind_from_name(std::string_view name);

// Faults of one device. The first fault in insertion order that matches a
// request fires; a one-shot fault is removed as it fires. Safe to change
// from any thread while the device serves connections.
class FaultTable {
public:
    void add(const Fault &fault);
    void clear();
    std::vector<Fault> snapshot() const;

    // The fault for this request, if any. `chunk_index` is the index of a
    // send-chunk request; chunk faults match only their own index.
    std::optional<Fault> take(std::uint16_t command, std::optional<std::uint32_t> chunk_index);

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace ov_device_sim
