// ov_client's two command lines as plain trees, walked from the parsers'
// own declarations: the process arguments and one interactive input line.
#pragma once

#include "args.hpp"
#include "parser_tree.hpp"

namespace ov_client {

// The root is named after the program; for the interactive line its
// subcommands are the commands typed at the prompt.
CommandNode command_tree(CommandLine which);

}  // namespace ov_client
