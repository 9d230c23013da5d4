// The typed protocol layer's error: what a pack or unpack call reports when a
// frame cannot be built or a received frame has no typed meaning.
#pragma once

#include <cstdint>
#include <string>

#include "ov_protocol.h"
#include "ov_sdk_protocol/service_status.hpp"

namespace ov_sdk_protocol {

struct Error {
    enum class Kind : std::uint8_t {
        NotInProtocolVersion,
        ConversionError,
        InvalidProtocolVersion,
        ChunkRejected,
        ProtocolStatus,
        Service,
        UnfamiliarProtocolVersion,
        TextError,
    };

    Kind kind;
    std::string text;                         // ConversionError, TextError
    std::uint32_t number = 0;                 // InvalidProtocolVersion, ProtocolStatus
    ServiceStatus service = ServiceStatus{};  // Service

    static Error not_in_protocol_version() { return {Kind::NotInProtocolVersion, {}}; }
    static Error conversion(std::string t) { return {Kind::ConversionError, std::move(t)}; }
    static Error chunk_rejected() { return {Kind::ChunkRejected, {}}; }
    static Error protocol_status(ov_protocol_status_t s) {
        return {Kind::ProtocolStatus, {}, static_cast<std::uint32_t>(s)};
    }
    static Error service_status(ServiceStatus s) { return {Kind::Service, {}, 0, std::move(s)}; }
    static Error unfamiliar_protocol_version() { return {Kind::UnfamiliarProtocolVersion, {}}; }
    static Error text_error(std::string t) { return {Kind::TextError, std::move(t)}; }

    // Maps a non-zero packet-layer status: 20 and 1 have variants of their own,
    // every other value is carried as ProtocolStatus.
    static Error from_status(ov_protocol_status_t s);

    bool operator==(const Error &) const = default;
};

}  // namespace ov_sdk_protocol
