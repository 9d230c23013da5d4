// Manual pages in roff with the man macros, and the parts of them written
// from a command tree.
#include "ov_command_doc/roff_page.hpp"

#include <fmt/format.h>

namespace ov_command_doc {

namespace {

std::string bold(std::string_view text) {
    // Escapes, then switches to bold and back to roman: "--index" becomes "\fB\-\-index\fR".
    return fmt::format("\\fB{}\\fR", roff_escape(text));
}

std::string italic(std::string_view text) {
    return fmt::format("\\fI{}\\fR", roff_escape(text));
}

// The value's placeholder: its words as alternatives when it has a fixed
// set, else its name.
std::string placeholder(const std::string &name, const std::vector<std::string> &words) {
    // Without words the placeholder is the italic name. Otherwise each word is bold, joined by
    // "|": {"WAKE","SLEEP"} gives "\fBWAKE\fR|\fBSLEEP\fR".
    if (words.empty()) return italic(name);
    std::vector<std::string> each;
    for (const std::string &word : words) each.push_back(bold(word));
    return fmt::format("{}", fmt::join(each, "|"));
}

// Fixed sets of a few words show in the usage; a vocabulary is listed in
// the entry only.
constexpr std::size_t kWordsShownInUsage = 4;

std::vector<std::string> usage_words(const std::vector<std::string> &words) {
    // Up to four words pass through; five or more give an empty list, so the placeholder falls
    // back to the italic name.
    return words.size() <= kWordsShownInUsage ? words : std::vector<std::string>{};
}

std::string joined_names(const std::vector<std::string> &names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

bool is_help(const OptionNode &option) {
    // Only the long name "help" counts.
    for (const std::string &name : option.long_names)
        if (name == "help") return true;
    return false;
}

std::string sentence(std::string text) {
    // Adds a period unless one already ends the text; empty help stays empty rather than becoming
    // a lone ".".
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

void write_command(RoffPage &page, const CommandNode &command, const std::string &path,
                   std::string_view prefix) {
    page.subsection(path);
    // `prefix` stays the same at every depth while `path` grows: prefix "ov" and path "device
    // identify" give the usage "ov device identify ...".
    const std::string typed = prefix.empty() ? path : fmt::format("{} {}", prefix, path);
    // The usage already holds font escapes, so it goes in as roff; paragraph() would escape its
    // backslashes again.
    page.roff_paragraph(command_usage(typed, command));
    if (!command.help.empty()) page.paragraph(sentence(command.help));
    write_arguments(page, command);
    if (!command.subcommands.empty()) {
        std::vector<std::string> names;
        for (const CommandNode &sub : command.subcommands) names.push_back(sub.name);
        page.paragraph(fmt::format("COMMAND is one of: {}.", joined_names(names)));
    }
    // Depth first: a command's own subsection and text come before those of its children.
    for (const CommandNode &sub : command.subcommands)
        write_command(page, sub, path + " " + sub.name, prefix);
}

}  // namespace

// Works byte by byte: a backslash becomes \e, every hyphen \-, and a double quote \(dq. Other
// bytes, including those beyond ASCII, pass unchanged; a leading dot is left to text_line.
std::string roff_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '"')
            out += "\\(dq";
        else
            out += c;
    }
    return out;
}

RoffPage::RoffPage(std::string_view name, std::string_view section, std::string_view source,
                   std::string_view manual, std::string_view summary) {
    std::string title;
    // Only ASCII a–z are uppercased, so "ov-client" becomes "OV-CLIENT" in the title.
    for (char c : name) title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // The third field is written empty, and `section` is inserted without escaping.
    request(fmt::format(".TH \"{}\" \"{}\" \"\" \"{}\" \"{}\"", roff_escape(title), section,
                     roff_escape(source), roff_escape(manual)));
    // Option names and placeholders are words to type: no hyphenation, and
    // ragged lines rather than stretched blanks.
    request(".nh");
    request(".ad l");
    // `this->` is needed because the `section` parameter hides the member function.
    this->section("NAME");
    text_line(fmt::format("{} \\- {}", roff_escape(name), roff_escape(summary)));
}

void RoffPage::request(std::string_view roff) {
    // Writes the line unguarded, since these lines are meant to be read as requests.
    out_ += roff;
    out_ += '\n';
}

void RoffPage::text_line(std::string_view roff) {
    // A line that starts with a control character would be a request.
    if (!roff.empty() && (roff.front() == '.' || roff.front() == '\'')) out_ += "\\&";
    out_ += roff;
    out_ += '\n';
}

void RoffPage::section(std::string_view title) {
    request(fmt::format(".SH \"{}\"", roff_escape(title)));
}

void RoffPage::subsection(std::string_view title) {
    request(fmt::format(".SS \"{}\"", roff_escape(title)));
}

void RoffPage::paragraph(std::string_view text) {
    roff_paragraph(roff_escape(text));
}

void RoffPage::roff_paragraph(std::string_view roff) {
    request(".PP");
    text_line(roff);
}

void RoffPage::entry(std::string_view tag_roff, std::string_view text) {
    // .TP takes the next line as the tag and the one after it as the indented body, so each must
    // be exactly one text line.
    request(".TP");
    text_line(tag_roff);
    text_line(roff_escape(text));
}

void RoffPage::help_text(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty pieces are kept: "a\n\nb" gives "a", "", "b". With `<=`, a trailing newline adds one
    // last empty line, and empty text gives a single empty line.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string prose;
    bool kept = false;  // inside lines kept as they are
    auto end_prose = [&] {
        if (!prose.empty()) paragraph(prose);
        prose.clear();
    };
    auto end_kept = [&] {
        if (kept) request(".fi");
        kept = false;
    };
    for (std::string_view row : lines) {
        // A blank or all-space line ends both a pending paragraph and a kept block.
        if (row.find_first_not_of(' ') == std::string_view::npos) {
            end_prose();
            end_kept();
        } else if (row.front() == ' ') {
            end_prose();
            if (!kept) {
                request(".PP");
                request(".nf");
                kept = true;
            }
            text_line(roff_escape(row));
        } else {
            end_kept();
            // Flush-left lines are joined by single spaces, so "first\nsecond" becomes one
            // paragraph "first second".
            prose += prose.empty() ? "" : " ";
            prose += row;
        }
    }
    // Flushes text that no blank line ended, and closes an open .nf with .fi.
    end_prose();
    end_kept();
}

void RoffPage::example(std::string_view command, std::string_view explanation) {
    request(".PP");
    text_line(bold(command));
    // Indents the explanation by 4 under the bold command; .RE ends the indent.
    request(".RS 4");
    text_line(roff_escape(explanation));
    request(".RE");
}

std::string option_usage(const OptionNode &option) {
    std::string usage = bold(option.spelling());
    if (option.takes_value)
        usage += fmt::format(" {}", placeholder(option.value_name, usage_words(option.words)));
    return usage;
}

std::string positional_usage(const PositionalNode &positional) {
    std::string usage = placeholder(positional.name, usage_words(positional.words));
    if (positional.repeats) usage += "\\&...";
    // An optional positional is bracketed: "[\fIDEVICE\fR]".
    return positional.required ? usage : fmt::format("[{}]", usage);
}

std::string command_usage(std::string_view path, const CommandNode &command) {
    std::string usage = bold(path);
    for (const OptionNode &option : command.options)
        if (!is_help(option)) usage += fmt::format(" [{}]", option_usage(option));
    for (const PositionalNode &positional : command.positionals)
        usage += fmt::format(" {}", positional_usage(positional));
    if (!command.subcommands.empty()) usage += fmt::format(" {}", italic("COMMAND"));
    return usage;
}

void write_arguments(RoffPage &page, const CommandNode &command) {
    for (const PositionalNode &positional : command.positionals) {
        std::string text = sentence(positional.help);
        // The complete word list goes here, even when the usage showed only the name. Repeating
        // positionals say "Words"; others say "One of".
        if (!positional.words.empty())
            text += fmt::format(" {}: {}.", positional.repeats ? "Words" : "One of",
                                joined_names(positional.words));
        page.entry(italic(positional.name), text);
    }
    for (const OptionNode &option : command.options) {
        std::vector<std::string> names;
        for (const std::string &spelling : option.spellings()) names.push_back(bold(spelling));
        std::string tag = fmt::format("{}", fmt::join(names, ", "));
        // The tag shows only the italic value name; the words go into the text instead.
        if (option.takes_value) tag += fmt::format(" {}", placeholder(option.value_name, {}));
        std::string text = sentence(option.help);
        if (!option.words.empty()) text += fmt::format(" One of: {}.", joined_names(option.words));
        // The default appears as a plain string, and only when it is non-empty.
        if (!option.default_value.empty())
            text += fmt::format(" Default: {}.", option.default_value);
        if (option.repeats) text += " May be given more than once.";
        if (!option.excludes.empty())
            text += fmt::format(" Not with {}.", joined_names(option.excludes));
        page.entry(tag, text);
    }
}

void write_commands(RoffPage &page, const CommandNode &root, std::string_view prefix) {
    // The root itself gets no subsection; the path of each direct child starts with its own name.
    for (const CommandNode &command : root.subcommands)
        write_command(page, command, command.name, prefix);
}

}  // namespace ov_command_doc
