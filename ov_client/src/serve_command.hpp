// `ov_client serve`: the watcher's view over HTTP on loopback: the device
// list, the events as Server-Sent Events, and Prometheus metrics.
#pragma once

#include <string_view>

#include "args.hpp"
#include "error.hpp"
#include "ov_sdk_client/host_port.hpp"

namespace ov_client {

// Whether a Host header names this server: localhost, 127.0.0.1, [::1] or
// the listening host, with no port or the listening one. Anything else is
// refused, which defeats DNS rebinding.
bool host_names_server(std::string_view host_header, const ov_sdk_client::HostPort &listen);

// Serves until SIGINT or SIGTERM (success), or fails to start: a listening
// address beyond loopback is refused, as no token guards it yet.
Status run_serve(const Args &args, const Serve &serve);

}  // namespace ov_client
