// The C interface's own speed and role bits, independent of the wire's
// link-mode encoding, and the conversions of configurations and statuses.
#pragma once

#include "ov_api.h"
#include "ov_sdk_protocol/types.hpp"

namespace ov_api {

ov_eth_interface_config_t to_c(const ov_sdk_protocol::EthInterfaceConfig &config);
// Unknown bits are ignored; speeds and roles are added in table order.
ov_sdk_protocol::EthInterfaceConfig from_c(const ov_eth_interface_config_t &config);

// Fills the fields the library owns; struct_version is left as it is.
void fill(ov_interface_status_t &record, const ov_sdk_protocol::InterfaceStatus &status);

}  // namespace ov_api
