// A command line as its CLI11 declaration describes it, as a plain tree.
#include "ov_command_doc/parser_tree.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace ov_command_doc {

namespace {

// Matches by pointer identity, so a hint applies only to the exact CLI::Option object it was made
// for; if two hints name the same option, the first one in the list wins.
const ValueHint *hint_for(const CLI::Option *option, const std::vector<ValueHint> &hints) {
    auto found = std::find_if(hints.begin(), hints.end(),
                              [&](const ValueHint &hint) { return hint.argument == option; });
    return found == hints.end() ? nullptr : &*found;
}

// The parser's type name carries its checks' descriptions after colons
// ("UINT:INT in [1 - 65535]"); the value's name is what stays without them
// (which may hold a colon itself: HOST:PORT).
std::string value_name(const CLI::Option &option) {
    // Each non-empty check description is appended with a leading colon, in validator order. For
    // the type name "UINT:INT in [1 - 65535]" with one check described "INT in [1 - 65535]", the
    // checks text becomes ":INT in [1 - 65535]".
    std::string checks;
    // The parser hands out an option's checks only from a non-const option,
    // and says where they end by throwing.
    auto &checked = const_cast<CLI::Option &>(option);
    // The loop has no bound of its own; it ends only when get_validator throws OptionNotFound past
    // the last index.
    for (int i = 0;; ++i) {
        try {
            const std::string description = checked.get_validator(i)->get_description();
            if (!description.empty()) checks += ":" + description;
        } catch (const CLI::OptionNotFound &) {
            break;
        }
    }
    const std::string full = option.get_type_name();
    // With no checks, the suffix is empty and the full name comes back unchanged. When the suffix
    // does not end the type name, the full name is kept rather than cutting off the wrong
    // characters.
    return full.ends_with(checks) ? full.substr(0, full.size() - checks.size()) : full;
}

OptionNode describe_option(const CLI::Option &option, const std::vector<ValueHint> &hints) {
    OptionNode node;
    node.long_names = option.get_lnames();
    node.short_names = option.get_snames();
    node.help = option.get_description();
    // A flag expects at most zero items, so its value name and default stay empty; an option
    // allowing more than one item counts as repeating.
    node.takes_value = option.get_items_expected_max() > 0;
    if (node.takes_value) {
        node.value_name = value_name(option);
        node.default_value = option.get_default_str();
    }
    node.repeats = option.get_items_expected_max() > 1;
    for (const CLI::Option *excluded : option.get_excludes())
        node.excludes.push_back(excluded->get_name());
    // Excluded options are recorded under their parser names and sorted, so the list does not
    // depend on declaration order.
    std::sort(node.excludes.begin(), node.excludes.end());
    if (const ValueHint *hint = hint_for(&option, hints)) {
        node.words = hint->words;
        node.path = hint->path;
    }
    return node;
}

PositionalNode describe_positional(const CLI::Option &option, const std::vector<ValueHint> &hints) {
    PositionalNode node;
    // Asks for the name in its positional form.
    node.name = option.get_name(true);
    node.help = option.get_description();
    node.required = option.get_required();
    node.repeats = option.get_items_expected_max() > 1;
    if (const ValueHint *hint = hint_for(&option, hints)) {
        node.words = hint->words;
        node.path = hint->path;
    }
    return node;
}

}  // namespace

std::string OptionNode::spelling() const {
    // Prefers the first long name: long_names {"index"} gives "--index", and only short_names
    // {"h"} gives "-h".
    return long_names.empty() ? "-" + short_names.front() : "--" + long_names.front();
}

// Short spellings come before long ones, each group in declaration order: {"h"} and {"help"} give
// "-h", "--help".
std::vector<std::string> OptionNode::spellings() const {
    std::vector<std::string> all;
    for (const std::string &name : short_names) all.push_back("-" + name);
    for (const std::string &name : long_names) all.push_back("--" + name);
    return all;
}

// Searches direct children only; with duplicate names the first one wins. The pointer points into
// `subcommands`.
const CommandNode *CommandNode::find(const std::string &wanted) const {
    for (const CommandNode &sub : subcommands)
        if (sub.name == wanted) return &sub;
    return nullptr;
}

CommandNode describe_app(const CLI::App &app, const std::vector<ValueHint> &hints) {
    CommandNode node;
    node.name = app.get_name();
    node.help = app.get_description();
    node.footer = app.get_footer();
    for (const CLI::Option *option : app.get_options()) {
        // Options and positionals come from one list; splitting them here keeps declaration order
        // within each kind.
        if (option->nonpositional())
            node.options.push_back(describe_option(*option, hints));
        else
            node.positionals.push_back(describe_positional(*option, hints));
    }
    // The predicate accepts every subcommand. The recursion passes the same hints down, so a hint
    // for a nested option is found at any depth.
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        node.subcommands.push_back(describe_app(*sub, hints));
    return node;
}

}  // namespace ov_command_doc
