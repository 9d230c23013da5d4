// `ov_client serve`: runs the server program, ov_client_serve, in this
// process's place, so that only it loads the HTTP library.
#pragma once

#include <string>
#include <vector>

#include "args.hpp"
#include "error.hpp"

namespace ov_client {

// The server's arguments: serve's own options, then the global ones it
// uses (--tcp-timeout, --address, --interface).
std::vector<std::string> serve_arguments(const Args &args, const Serve &serve);

// Replaces the process with the server found next to this program (a build
// tree), else where the package installs it; returns only when neither can
// be run, with an IoStreamError naming both places.
Status run_serve(const Args &args, const Serve &serve);

}  // namespace ov_client
