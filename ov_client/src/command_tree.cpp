// ov_client's two command lines as plain trees, walked from the parsers'
// own declarations.
#include "command_tree.hpp"

namespace ov_client {

CommandNode command_tree(CommandLine which) {
    CommandNode tree;
    inspect_command_line(which, [&](const CLI::App &app, const std::vector<ValueHint> &hints) {
        tree = describe_app(app, hints);
    });
    return tree;
}

}  // namespace ov_client
