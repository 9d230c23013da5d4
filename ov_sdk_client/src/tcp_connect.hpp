// Opening a TCP connection within a time limit, so that an address that
// drops connection attempts costs the caller's timeout, not the kernel's.
#pragma once

#include <optional>

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/socket_address.hpp"

namespace ov_sdk_client::detail {

// A connected, blocking socket, or -1. `limit` absent or zero: the platform's
// own connect timeout applies. Signals do not cut the attempt short.
int connect_within(const SocketAddress &address, std::optional<Duration> limit);

}  // namespace ov_sdk_client::detail
