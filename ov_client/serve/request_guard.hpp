// Who may talk to the server: the checks every request passes before any
// route sees it. Pure functions of the request's headers, so they are tested
// on their own.
#pragma once

#include <string>
#include <string_view>

#include "ov_sdk_client/host_port.hpp"

namespace ov_client::serve {

// Whether a Host header names this server: localhost, 127.0.0.1, [::1] or
// the listening host, with the listening port or none. Anything else is
// refused, which defeats DNS rebinding.
bool host_names_server(std::string_view host_header, const ov_sdk_client::HostPort &listen);

// Whether a state-changing request may proceed: no Origin (a script), or an
// Origin of http:// and a host the Host check accepts (the page itself).
bool origin_allowed(std::string_view origin_header, const ov_sdk_client::HostPort &listen);

// Whether a token given equals the server's; compared in time independent of
// where the first difference is. No token matches an empty one.
bool token_matches(std::string_view given, std::string_view token);

// Whether an Authorization header carries "Bearer <token>", compared as
// token_matches does.
bool bearer_matches(std::string_view authorization_header, std::string_view token);

// Whether a listening host is a loopback address or name.
bool is_loopback_host(std::string_view host);

}  // namespace ov_client::serve
