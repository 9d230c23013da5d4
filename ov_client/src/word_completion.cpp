// What the Tab key completes in the interactive session, from the session's
// command tree.
#include "word_completion.hpp"

#include <algorithm>

#include "shell_words.hpp"

namespace ov_client {

namespace {

const OptionNode *find_option(const CommandNode &command, const std::string &spelling) {
    for (const OptionNode &option : command.options) {
        const std::vector<std::string> all = option.spellings();
        if (std::find(all.begin(), all.end(), spelling) != all.end()) return &option;
    }
    return nullptr;
}

const OptionNode *value_option(const CommandNode &command, const std::string &spelling) {
    const OptionNode *option = find_option(command, spelling);
    return option != nullptr && option->takes_value ? option : nullptr;
}

// The words of positional `n` (from 0) of `command`; a repeating positional
// takes every word from its place on.
std::vector<std::string> positional_words(const CommandNode &command, std::size_t n) {
    for (std::size_t i = 0; i < command.positionals.size(); ++i) {
        const PositionalNode &positional = command.positionals[i];
        if (i == n || (positional.repeats && n > i)) return positional.words;
    }
    return {};
}

std::size_t shared_prefix(const std::vector<std::string> &words) {
    std::size_t length = words.front().size();
    for (const std::string &word : words) {
        length = std::min(length, word.size());
        while (word.compare(0, length, words.front(), 0, length) != 0) --length;
    }
    return length;
}

}  // namespace

std::vector<std::string> completion_candidates(const CommandNode &tree,
                                               const std::vector<std::string> &words,
                                               std::string_view partial) {
    const CommandNode *command = &tree;
    std::size_t positionals = 0;
    const OptionNode *waiting = nullptr;  // an option whose value comes next
    bool all = false;
    for (const std::string &word : words) {
        if (waiting != nullptr) {
            waiting = nullptr;
        } else if (word.size() > 1 && word.front() == '-') {
            if (word.find('=') == std::string::npos) waiting = value_option(*command, word);
            // Wherever it stands, --all takes the DEVICE positional's place,
            // as it does for the parser.
            if (word == "--all" && find_option(*command, word) != nullptr) all = true;
        } else if (const CommandNode *sub = positionals == 0 ? command->find(word) : nullptr) {
            command = sub;
        } else {
            ++positionals;
        }
    }

    if (all) ++positionals;

    std::vector<std::string> fitting;
    if (waiting != nullptr) {
        fitting = waiting->words;
    } else if (partial.starts_with('-')) {
        for (const OptionNode &option : command->options)
            for (const std::string &spelling : option.spellings()) fitting.push_back(spelling);
    } else {
        if (positionals == 0)
            for (const CommandNode &sub : command->subcommands) fitting.push_back(sub.name);
        for (const std::string &word : positional_words(*command, positionals))
            fitting.push_back(word);
    }
    std::erase_if(fitting, [&](const std::string &word) { return !word.starts_with(partial); });
    return fitting;
}

Completion complete_at_cursor(const CommandNode &tree, std::string_view before_cursor) {
    // A word begins at the cursor when one more character makes one more word.
    auto words = split_shell_words(before_cursor);
    auto with_one_more = split_shell_words(std::string(before_cursor) + "x");
    if (!words || !with_one_more) return {};
    std::string partial;
    if (with_one_more->size() == words->size()) {
        if (words->empty()) return {};
        partial = words->back();
        words->pop_back();
        // Only a word typed as it reads: quotes or escapes would need the
        // candidate written the same way.
        if (!before_cursor.ends_with(partial)) return {};
        const std::size_t start = before_cursor.size() - partial.size();
        if (start > 0 && before_cursor[start - 1] != ' ' && before_cursor[start - 1] != '\t')
            return {};
    } else if (with_one_more->size() != words->size() + 1) {
        return {};
    }

    const std::vector<std::string> candidates = completion_candidates(tree, *words, partial);
    if (candidates.empty()) return {};
    if (candidates.size() == 1) return {candidates.front().substr(partial.size()) + " ", {}};
    const std::size_t shared = shared_prefix(candidates);
    if (shared > partial.size())
        return {candidates.front().substr(partial.size(), shared - partial.size()), {}};
    return {"", candidates};
}

}  // namespace ov_client
