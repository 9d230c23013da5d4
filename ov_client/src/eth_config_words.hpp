// The command-line syntax of an Ethernet configuration: speed words, role
// words and "aneg", in any case and order; any other word is refused.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "error.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_client {

// ConfigParseError("Failed to parse ethernet config \"[...]\"") when the words
// name no speed or no role, or hold a word the syntax does not know.
std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> parse_eth_config(
    const std::vector<std::string> &words);

// Every word the syntax knows, speeds first, then roles, then "aneg".
std::vector<std::string> eth_config_vocabulary();

// ["100", "foo"]: each word quoted with backslash escapes, comma-separated.
std::string debug_list(const std::vector<std::string> &words);

}  // namespace ov_client
