// `ov_client watch`: watches the devices and prints one line per change
// until SIGINT or SIGTERM, as text or as JSON Lines.
#pragma once

#include "args.hpp"
#include "error.hpp"

namespace ov_client {

// Polls are at least this far apart, whatever --interval asks.
inline constexpr std::uint64_t kMinWatchIntervalMs = 10;

// Returns once a stop signal came (success), or when watching cannot start
// or standard output fails.
Status run_watch(const Args &args, const Watch &watch);

}  // namespace ov_client
