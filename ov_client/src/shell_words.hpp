// Splits an input line into words by the POSIX shell's quoting rules, with no
// expansion of any kind. Our own because the ready-made splitters do more or
// less: wordexp() expands globs, variables and tildes; libedit's tok_str()
// keeps `#` comments and accepts a trailing backslash.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ov_client {

struct SplitError {
    bool operator==(const SplitError &) const = default;
};

// Blanks (space, tab, line end) separate words; '...' is literal; in "..."
// a backslash escapes only " $ \ ` and line end (the backslash-line end pair
// disappears); elsewhere a backslash escapes the next character (a
// backslash-line end pair disappears). A word starting with an unquoted #
// drops the rest of the line. An unclosed quote or a backslash at the very
// end is an error.
std::expected<std::vector<std::string>, SplitError> split_shell_words(std::string_view line);

}  // namespace ov_client
