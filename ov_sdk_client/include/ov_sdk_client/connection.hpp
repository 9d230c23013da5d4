// One device connection: the TCP stream, the device's protocol version and
// the 4096-byte buffer every request and answer of the connection passes
// through, behind one lock with a poisoned flag. `send_request` is the one
// way frames go out and come in, and where each is shown to the observer;
// `prepare_request` readies the connection for the next request, opening it
// again where the old stream can no longer carry one; `exchange` runs one
// request and its answer through both under that lock.
//
// Thread safety: any thread may use a connection; whole exchanges are
// serialised by its lock, different connections run in parallel.
//
// Each of these pieces has a header of its own; this one brings them all.
#pragma once

#include "ov_sdk_client/connection_info.hpp"
#include "ov_sdk_client/device_identity.hpp"
#include "ov_sdk_client/exchange.hpp"
#include "ov_sdk_client/locked_connection.hpp"
#include "ov_sdk_client/read_packet.hpp"
#include "ov_sdk_client/send_request.hpp"
#include "ov_sdk_client/tcp_stream.hpp"
#include "ov_sdk_client/timeout_override.hpp"
