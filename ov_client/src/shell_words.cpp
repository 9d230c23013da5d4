// Splits an input line into words by the POSIX shell's quoting rules, with no
// expansion of any kind.
#include "shell_words.hpp"

namespace ov_client {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool escapable_in_double_quotes(char c) {
    return c == '"' || c == '$' || c == '\\' || c == '`' || c == '\n';
}

}  // namespace

std::expected<std::vector<std::string>, SplitError> split_shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a word has started, perhaps still empty ("")
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        const char c = line[i];
        // A blank ends a word only once one has started, so `a   b` gives two words while `a "" b`
        // gives three.
        if (is_blank(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '\\') {
            // A backslash as the last character has nothing to escape.
            if (i + 1 >= n) return std::unexpected(SplitError{});
            // Backslash-line end joins lines: both vanish and no word starts, so a lone pair adds
            // nothing.
            if (line[i + 1] != '\n') {
                word += line[i + 1];
                in_word = true;
            }
            i += 2;
        } else if (c == '\'') {
            // Everything up to the next quote is taken verbatim, backslashes included; quoted
            // parts join their word, so 'a'"b"c gives abc.
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return std::unexpected(SplitError{});
            word.append(line.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            // This is set before reading so that "" makes an empty word.
            in_word = true;
            ++i;
            for (;;) {
                if (i >= n) return std::unexpected(SplitError{});
                const char q = line[i];
                if (q == '"') {
                    ++i;
                    break;
                }
                // Any other backslash stays, so "a\b" gives a\b.
                if (q == '\\' && i + 1 < n && escapable_in_double_quotes(line[i + 1])) {
                    if (line[i + 1] != '\n') word += line[i + 1];
                    i += 2;
                } else {
                    word += q;
                    ++i;
                }
            }
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace ov_client
