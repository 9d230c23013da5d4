// The server as a whole: the watcher, the device actions, the firmware
// updates, the event streams and the HTTP routes over them. run() serves
// until SIGINT or SIGTERM.
#pragma once

#include <string>

#include "serve_options.hpp"

namespace ov_client::serve {

// 0 after a stop signal; otherwise a message on standard error and 1.
int run(const ServeOptions &options);

}  // namespace ov_client::serve
