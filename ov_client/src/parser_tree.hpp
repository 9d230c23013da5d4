// The shared command-tree types under ov_client's own names: its parsers'
// declarations walked into plain trees feed the completion scripts, manual
// page and Tab completion.
#pragma once

#include "ov_command_doc/parser_tree.hpp"

namespace ov_client {

using ov_command_doc::CommandNode;
using ov_command_doc::describe_app;
using ov_command_doc::OptionNode;
using ov_command_doc::PositionalNode;
using ov_command_doc::ValueHint;

}  // namespace ov_client
