// One request and its answer: packed into the connection buffer, sent,
// unpacked, protocol errors mapped to client errors.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>

#include "ov_sdk_client/connection_info.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/locked_connection.hpp"
#include "ov_sdk_client/operation.hpp"
#include "ov_sdk_client/send_request.hpp"
#include "ov_sdk_protocol/pack.hpp"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_sdk_client {

// protocol_to_client_error, telling the observer the text of a value the
// client could not convert.
Error client_error(const ConnectionInfo &info, ov_sdk_protocol::Error error);

// One request and its answer on a connection ready for it: pack into the
// connection buffer, send_request, unpack. Protocol errors are mapped by
// client_error.
template <class T, class Pack, class Unpack>
std::expected<T, Error> ask(ConnectionInfo &info, Pack &&pack, Unpack &&unpack, Operation operation) {
    const std::uint32_t version = info.protocol_version;
    auto frame = pack(version, info.buffer.span());
    // A request larger than the buffer's small part takes all of its room.
    if (!frame && !info.buffer.whole() && frame.error().kind == ov_sdk_protocol::Error::Kind::ProtocolStatus &&
        frame.error().number == OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL)
        frame = pack(version, info.buffer.grow());
    if (!frame) return std::unexpected(client_error(info, std::move(frame.error())));
    if (auto answered = send_request(info, *frame, operation); !answered)
        return std::unexpected(std::move(answered.error()));
    auto value = unpack(version, std::as_const(info.buffer).span());
    if (!value) return std::unexpected(client_error(info, std::move(value.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

// One request and its answer on a connection already locked: prepare_request,
// then ask. A request that went out is never sent again, unless it went out
// on a stream the device had already ended and was never taken: it is
// readied and sent again, as though that had been found before it went out.
template <class T, class Pack, class Unpack>
std::expected<T, Error> exchange(ConnectionInfo &info, Pack &&pack, Unpack &&unpack, Operation operation) {
    if (auto ready = prepare_request(info, operation); !ready) return std::unexpected(std::move(ready.error()));
    auto answer = ask<T>(info, pack, unpack, operation);
    if (answer || !info.unheard) return answer;
    if (auto ready = prepare_request(info, operation); !ready) return std::unexpected(std::move(ready.error()));
    return ask<T>(info, pack, unpack, operation);
}

// exchange under the connection lock.
template <class T, class Pack, class Unpack>
std::expected<T, Error> exchange(LockedConnection &connection, Pack &&pack, Unpack &&unpack,
                                 Operation operation) {
    auto guard = connection.lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    return exchange<T>(**guard, std::forward<Pack>(pack), std::forward<Unpack>(unpack), operation);
}

}  // namespace ov_sdk_client
