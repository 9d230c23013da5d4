// What the Tab key completes in the interactive session: the word at the
// cursor, from the session's command tree, by the same walk over the words
// before it that the shells' completion scripts make.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parser_tree.hpp"

namespace ov_client {

// Tab inserts `insert` at the cursor: the rest of the only candidate and a
// blank, or what all candidates share beyond the typed part. When there is
// nothing to insert, `choices` lists the candidates; both empty: none fits.
struct Completion {
    std::string insert;
    std::vector<std::string> choices;

    bool operator==(const Completion &) const = default;
};

// The commands, options and words that fit after `words` (complete words
// after the program name) and start with `partial`, in the tree's order.
std::vector<std::string> completion_candidates(const CommandNode &tree,
                                               const std::vector<std::string> &words,
                                               std::string_view partial);

// `before_cursor` is the line's text up to the cursor. A word in quotes or
// with backslashes, or a line that does not split, completes to nothing.
Completion complete_at_cursor(const CommandNode &tree, std::string_view before_cursor);

}  // namespace ov_client
