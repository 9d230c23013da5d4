// The names under which speeds, roles, interface types, link states and TC10
// states appear in every output of the device and interface commands.
#pragma once

#include <string>
#include <utility>

#include "ov_sdk_protocol/types.hpp"

namespace ov_client {

const char *speed_name(ov_sdk_protocol::EthLinkSpeed speed);
const char *role_name(ov_sdk_protocol::EthRole role);
const char *interface_type_name(ov_sdk_protocol::InterfaceType type);
const char *link_state_name(ov_sdk_protocol::EthLinkState state);
// States past the four the devices define print as "Unknown (n)".
std::string tc10_state_name(ov_sdk_protocol::Tc10State state);

inline constexpr const char *kNotAvailable = "N/A";

// The printed names of the speeds and of the roles, each list joined with
// " | " in list order.
std::pair<std::string, std::string> to_speed_role_strings(
    const ov_sdk_protocol::EthInterfaceConfig &config);

}  // namespace ov_client
