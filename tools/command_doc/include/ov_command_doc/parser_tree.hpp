// A command line as its CLI11 declaration describes it, as a plain tree:
// the one source the completion scripts, manual pages and the interactive
// session's Tab key read, so none of them can drift from the parser.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ov_command_doc {

// What a value may be where the parser's declaration does not say it.
struct ValueHint {
    const CLI::Option *argument = nullptr;
    // A fixed set (WAKE, SLEEP) or the vocabulary a list of words is made of.
    std::vector<std::string> words;
    bool path = false;  // a file path
};

struct OptionNode {
    std::vector<std::string> long_names;   // "index" for --index
    std::vector<std::string> short_names;  // "h" for -h
    std::string help;
    bool takes_value = false;
    std::string value_name;     // MDNS_TIMEOUT; empty for a flag
    std::string default_value;  // as the help shows it; empty when none is shown
    bool repeats = false;       // may be given more than once
    std::vector<std::string> excludes;  // options it cannot be combined with, as "--name"
    std::vector<std::string> words;
    bool path = false;

    // "--index", else "-h": the name a user would type.
    std::string spelling() const;
    // Every way to type it: "-h", "--help".
    std::vector<std::string> spellings() const;
};

struct PositionalNode {
    std::string name;  // DEVICE
    std::string help;
    bool required = false;
    bool repeats = false;  // takes every remaining word
    std::vector<std::string> words;
    bool path = false;
};

struct CommandNode {
    std::string name;
    std::string help;
    std::string footer;  // text the help prints after the lists
    std::vector<OptionNode> options;
    std::vector<PositionalNode> positionals;  // in the order they are taken
    std::vector<CommandNode> subcommands;

    // The direct subcommand named `name`, or nullptr.
    const CommandNode *find(const std::string &name) const;
};

// Walks `app` and its subcommands in declaration order.
CommandNode describe_app(const CLI::App &app, const std::vector<ValueHint> &hints);

}  // namespace ov_command_doc
