// Completion scripts for bash, zsh and fish, generated from the one-shot
// command tree, and the `completion` command that prints one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.hpp"
#include "parser_tree.hpp"

namespace ov_client {

enum class Shell : std::uint8_t { Bash, Zsh, Fish };

struct ShellName {
    const char *name;
    Shell shell;
};

// The words `completion` takes, in the order its help lists them.
inline constexpr std::array<ShellName, 3> kShellNames{{
    {"bash", Shell::Bash},
    {"zsh", Shell::Zsh},
    {"fish", Shell::Fish},
}};

// Each script completes the program named by the tree's root. They share
// one walk over the words before the cursor: a known subcommand before any
// positional descends, an option that takes a value consumes the next word,
// every other word counts as a positional of the command reached.
std::string bash_completion(const CommandNode &tree);
std::string zsh_completion(const CommandNode &tree);
std::string fish_completion(const CommandNode &tree);

// Prints the script for `shell_name`, one of kShellNames, to standard output;
// the program then ends with success.
ExitStatus print_completion_script(const std::string &shell_name);

// For the generators: every command below `tree` and the tree itself, with
// its path of names from the root ("" for the root, "device get-name").
void for_each_command(
    const CommandNode &tree,
    const std::function<void(const std::string &path, const CommandNode &command)> &visit);

// The option spellings that take a value, in the node's order.
std::vector<std::string> value_option_spellings(const CommandNode &command);

// The program's name as part of a shell function name: "ov_client" stays,
// any character but a letter, digit or underscore becomes an underscore.
std::string function_stem(std::string_view program);

// `text` with every "@PROGRAM@" replaced by the program's name and every
// "@STEM@" by its function_stem.
std::string with_program(std::string_view text, std::string_view program);

// The two lookups the bash and zsh scripts share: _STEM_option_value (path,
// option) and _STEM_positional (path, number from 0) set _STEM_words to the
// words that fit, blank-separated, and _STEM_files to 1 when file names do.
std::string posix_value_lookups(const CommandNode &tree);

// '...' with every ' written as '\'' (bash and zsh).
std::string posix_quote(std::string_view text);

}  // namespace ov_client
