// The `completion` command, and what the three script generators share.
#include "completion_script.hpp"

#include <fmt/format.h>

#include "command_tree.hpp"

namespace ov_client {

namespace {

// Visits depth first, parent before children. Each node's path is the names below the root joined
// by spaces: the root gets "", its child "x" gets "x", and x's child "y" gets "x y".
void visit_below(const CommandNode &command, const std::string &path,
                 const std::function<void(const std::string &, const CommandNode &)> &visit) {
    visit(path, command);
    for (const CommandNode &sub : command.subcommands)
        visit_below(sub, path.empty() ? sub.name : path + " " + sub.name, visit);
}

std::string joined(const std::vector<std::string> &words) {
    return fmt::format("{}", fmt::join(words, " "));
}

// Sets the words and whether files fit, from what a value may be.
std::string value_assignment(const std::string &stem, const std::vector<std::string> &words,
                             bool path) {
    // The leading space lets the result follow a case pattern's ")" directly. For example, stem
    // ov_client with words {WAKE,SLEEP} and no files gives " _ov_client_words='WAKE SLEEP';".
    std::string out;
    if (!words.empty()) out += fmt::format(" _{}_words={};", stem, posix_quote(joined(words)));
    if (path) out += fmt::format(" _{}_files=1;", stem);
    return out;
}

std::string option_value_lookup(const CommandNode &tree) {
    const std::string stem = function_stem(tree.name);
    std::string out = with_program(R"(
# The words for the value of option $2 at command path $1, and whether
# file names fit it.
_@STEM@_option_value() {
    _@STEM@_words= _@STEM@_files=
    case "$1|$2" in
)", tree.name);
    for_each_command(tree, [&](const std::string &path, const CommandNode &command) {
        for (const OptionNode &option : command.options) {
            // Flags, and value options with neither words nor files, get no arm. Such pairs fall
            // through the case with both variables left empty by the reset line.
            if (!option.takes_value || (option.words.empty() && !option.path)) continue;
            std::vector<std::string> keys;
            // One quoted key per spelling, joined with "|" into one pattern, so the short and long
            // forms of an option share an arm.
            for (const std::string &spelling : option.spellings())
                keys.push_back(posix_quote(path + "|" + spelling));
            out += fmt::format("    ({}){} ;;\n", fmt::join(keys, "|"),
                               value_assignment(stem, option.words, option.path));
        }
    });
    out += "    esac\n}\n";
    return out;
}

std::string positional_lookup(const CommandNode &tree) {
    const std::string stem = function_stem(tree.name);
    std::string out = with_program(R"(
# The words for positional number $2 (from 0) at command path $1, and
# whether file names fit it.
_@STEM@_positional() {
    _@STEM@_words= _@STEM@_files=
    case $1 in
)", tree.name);
    for_each_command(tree, [&](const std::string &path, const CommandNode &command) {
        std::string tests;
        for (std::size_t i = 0; i < command.positionals.size(); ++i) {
            const PositionalNode &positional = command.positionals[i];
            if (positional.words.empty() && !positional.path) continue;
            // A repeating positional matches with ">=", so every later position takes its words
            // too. A repeating positional at index 2 gives "if (($2 >= 2))".
            tests += fmt::format("        if (($2 {} {})); then{} fi\n",
                                 positional.repeats ? ">=" : "==", i,
                                 value_assignment(stem, positional.words, positional.path));
        }
        // Commands whose positionals carry no hints get no arm.
        if (!tests.empty()) out += fmt::format("    ({})\n{}        ;;\n", posix_quote(path), tests);
    });
    out += "    esac\n}\n";
    return out;
}

}  // namespace

void for_each_command(
    const CommandNode &tree,
    const std::function<void(const std::string &path, const CommandNode &command)> &visit) {
    visit_below(tree, "", visit);
}

std::vector<std::string> value_option_spellings(const CommandNode &command) {
    std::vector<std::string> spellings;
    for (const OptionNode &option : command.options)
        if (option.takes_value)
            for (const std::string &spelling : option.spellings()) spellings.push_back(spelling);
    return spellings;
}

// Replaces every byte outside [A-Za-z0-9_] with '_', one byte at a time, so "ov-client" becomes
// "ov_client" and can name shell functions and variables.
std::string function_stem(std::string_view program) {
    std::string stem(program);
    for (char &c : stem) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_';
        if (!word) c = '_';
    }
    return stem;
}

std::string with_program(std::string_view text, std::string_view program) {
    const std::string stem = function_stem(program);
    std::string out;
    // One left-to-right pass: 9 and 6 are the lengths of the two markers, and text already
    // inserted is never scanned again.
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with("@PROGRAM@")) {
            out += program;
            at += 9;
        } else if (text.substr(at).starts_with("@STEM@")) {
            out += stem;
            at += 6;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string posix_value_lookups(const CommandNode &tree) {
    return option_value_lookup(tree) + positional_lookup(tree);
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string posix_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

ExitStatus print_completion_script(const std::string &shell_name) {
    // The parser has checked the name; bash stands for nothing else.
    Shell shell = Shell::Bash;
    // A later entry with the same name overrides an earlier one.
    for (const ShellName &known : kShellNames)
        if (shell_name == known.name) shell = known.shell;
    // The script always describes the process arguments, never the interactive line.
    const CommandNode tree = command_tree(CommandLine::OneShot);
    switch (shell) {
    case Shell::Bash:
        fmt::print("{}", bash_completion(tree));
        break;
    case Shell::Zsh:
        fmt::print("{}", zsh_completion(tree));
        break;
    case Shell::Fish:
        fmt::print("{}", fish_completion(tree));
        break;
    }
    return ExitStatus::Success;
}

}  // namespace ov_client
