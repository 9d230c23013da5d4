// The one way frames go out and come in: a connection readied for a
// request (opened again where its stream can carry none), and a request
// sent and its answer read, each frame shown to the observer.
#pragma once

#include <expected>

#include "ov_sdk_client/connection_info.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/operation.hpp"
#include "ov_sdk_protocol/pack.hpp"

namespace ov_sdk_client {

// Readies the connection for a request. First reads and discards the
// answers still owed (within one read timeout), or, when nothing is owed,
// the frames that have arrived unasked (a device answering one request
// twice). Where the stream then cannot carry the request (an owed answer did
// not come in that time, a request went out only in part, the device closed
// or reset the connection), it is closed and the connection opened again to
// the same address: one attempt within the connection's timeout, on which
// the device must tell the same EAN and serial number (its protocol version
// is read anew, as new firmware may bring another). A late answer to the
// old stream is then never read. When that fails, or before the device's
// identity is known (while the connection opens), the request fails with
// the error it meets on the old stream: the owed answer's read error, or
// TcpStreamWriteError "Failed to send {} request" with the operation's
// label; the next request tries again.
std::expected<void, Error> prepare_request(ConnectionInfo &info, Operation operation);

// One request frame (already packed, usually into the connection buffer)
// and its answer, read into the connection buffer. A request whose answer is
// not read whole is owed from then on. Every frame that goes out or comes in
// whole is shown to the connection's observer, those thrown away marked as
// discarded. TcpStreamWriteError "Failed to send {} request" with the
// operation's label; read errors as read_packet.
std::expected<void, Error> send_request(ConnectionInfo &info, ov_sdk_protocol::Frame frame,
                                        Operation operation);

// A request on a connection that must not be opened again, as the steps of
// a firmware update after its start (a new connection would not be in the
// update): prepares it without opening it again, then send_request.
std::expected<void, Error> round_trip(ConnectionInfo &info, ov_sdk_protocol::Frame frame,
                                      Operation operation);

}  // namespace ov_sdk_client
