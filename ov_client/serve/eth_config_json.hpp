// The body of PUT .../eth-config: the document GET gives ("speeds" as
// objects with "speed_mbps" and "duplex", "roles" as words, "aneg"); the
// display texts beside them are ignored.
#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_client::serve {

// ConfigParseError naming what is wrong.
std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> eth_config_of(const nlohmann::json &body);

}  // namespace ov_client::serve
