// Manual pages in roff with the man macros, and the parts of them written
// from a command tree: synopses, options, positionals and commands.
#pragma once

#include <string>
#include <string_view>

#include "ov_command_doc/parser_tree.hpp"

namespace ov_command_doc {

// Text as roff prints it literally: backslashes, dashes and double quotes
// escaped, and a control character at the start of a line kept as text.
std::string roff_escape(std::string_view text);

class RoffPage {
public:
    // The title line and the NAME section: "<name> \- <summary>".
    RoffPage(std::string_view name, std::string_view section, std::string_view source,
             std::string_view manual, std::string_view summary);

    void section(std::string_view title);
    void subsection(std::string_view title);
    // A filled paragraph of plain text.
    void paragraph(std::string_view text);
    // A filled paragraph of text already in roff (fonts set by the caller).
    void roff_paragraph(std::string_view roff);
    // A hanging entry: `tag_roff` (roff) over the indented plain `text`.
    void entry(std::string_view tag_roff, std::string_view text);
    // Help text as a CLI11 footer holds it: a block whose lines are flush
    // left is a paragraph; indented lines are kept as they are.
    void help_text(std::string_view text);
    // One example: the command line in bold, then what it does.
    void example(std::string_view command, std::string_view explanation);

    const std::string &text() const { return out_; }

private:
    void request(std::string_view roff);
    void text_line(std::string_view roff);
    std::string out_;
};

// "\fB--index\fR", "\fB--mdns-timeout\fR \fIMDNS_TIMEOUT\fR", "\fIDEVICE\fR"
// and the like, for synopses and entries.
std::string option_usage(const OptionNode &option);
std::string positional_usage(const PositionalNode &positional);

// How `command` is typed after the words of `path` (in bold): its options
// in brackets, then its positionals, or COMMAND when it has subcommands.
std::string command_usage(std::string_view path, const CommandNode &command);

// One entry per option and per positional of `command`: its usage, help,
// the words it takes, its default and what it cannot be combined with.
void write_arguments(RoffPage &page, const CommandNode &command);

// A subsection per command below `root`, depth first, headed by its path
// below `root`: its usage (typed after `prefix`, which may be empty), help
// and arguments.
void write_commands(RoffPage &page, const CommandNode &root, std::string_view prefix);

}  // namespace ov_command_doc
