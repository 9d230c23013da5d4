// The pieces of browsing that a one-off scan and the continuous watcher
// share: the service type, the browser's interface choice, and what a
// resolved announcement gives for opening a device.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ov_mdns/browse_event.hpp"
#include "ov_mdns/browser.hpp"
#include "ov_sdk_client/client.hpp"
#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client::detail {

inline constexpr std::string_view kServiceType = "_zu-command-api._tcp.local.";

ResolvedInstance from_event(const ov_mdns::ServiceResolved &event);

// The chosen interfaces' indexes; an error names the first that cannot be
// browsed and says why.
std::expected<std::vector<std::uint32_t>, Error> interface_indexes(const std::vector<std::string> &names);

// Browser options for these interface names (empty: the browser's default
// choice), or the error naming one that cannot be browsed.
std::expected<ov_mdns::BrowserOptions, Error> browser_options(const std::vector<std::string> &interfaces);

}  // namespace ov_sdk_client::detail
