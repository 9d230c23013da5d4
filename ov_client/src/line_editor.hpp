// The interactive session's line editor: libedit with the "$ " prompt, emacs
// or vi bindings and an in-memory history of 100 entries that skips a line
// equal to the one before. libedit has no key-sequence timeout: ESC acts at
// once in vi mode.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "error.hpp"

namespace ov_client {

class LineEditor {
public:
    enum class ReadEnd { Interrupted, EndOfInput, Failed };
    struct ReadFailure {
        ReadEnd end;
        std::string details;  // for Failed: the system's reason
    };

    // IoStreamError("Failed to initialize editline" / "... history").
    static std::expected<LineEditor, Error> create(bool vi);

    // The line without its line end. Ctrl-C while reading is Interrupted;
    // Ctrl-D on an empty line and the end of piped input are EndOfInput.
    std::expected<std::string, ReadFailure> read_line();
    bool add_history(const std::string &line);

private:
    struct State;
    explicit LineEditor(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace ov_client
