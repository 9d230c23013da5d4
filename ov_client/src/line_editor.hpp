// The interactive session's line source: libedit on a terminal, with an
// in-memory history for the session, and plain lines read in blocks otherwise
// (also on a terminal when libedit is not installed).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "line_input.hpp"
#include "word_completion.hpp"

namespace ov_client {

// What Tab does, given the line's text up to the cursor.
using Completer = std::function<Completion(std::string_view before_cursor)>;

class LineEditor {
public:
    // On a terminal: the "$ " prompt and emacs or vi bindings (libedit has no
    // key-sequence timeout: ESC acts at once in vi mode), and Tab completing
    // by `complete`. The history keeps 100 lines and skips a line equal to
    // the one before.
    // IoStreamError("Failed to initialize editline" / "... history").
    static std::expected<LineEditor, Error> create(bool vi, Completer complete);

    // Whether lines are edited on a terminal (rather than read as they come).
    bool on_terminal() const;

    // The line's bytes exactly as typed, without the line end. Ctrl-C while
    // reading is Interrupted; Ctrl-D on an empty line and the end of piped
    // input are EndOfInput.
    LineRead read_line();
    bool add_history(const std::string &line);

private:
    struct State;
    explicit LineEditor(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ov_client
