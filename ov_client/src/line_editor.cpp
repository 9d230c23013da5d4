// The interactive session's line editor: libedit with the "$ " prompt, emacs
// or vi bindings and a small in-memory history.
#include "line_editor.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <histedit.h>

#include <fmt/format.h>

#include "args.hpp"

namespace ov_client {

namespace {

constexpr int kHistorySize = 100;

volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

const char *prompt(EditLine *) { return "$ "; }

// While a line is read, Ctrl-C must end the read instead of the process:
// without SA_RESTART the blocked read fails with EINTR and el_gets returns.
// Outside reading, Ctrl-C keeps its usual effect.
class InterruptWhileReading {
public:
    InterruptWhileReading() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptWhileReading() { sigaction(SIGINT, &previous_, nullptr); }
    InterruptWhileReading(const InterruptWhileReading &) = delete;
    InterruptWhileReading &operator=(const InterruptWhileReading &) = delete;

private:
    struct sigaction previous_ {};
};

}  // namespace

struct LineEditor::State {
    EditLine *editline = nullptr;
    History *history = nullptr;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State() {
        if (editline != nullptr) el_end(editline);
        if (history != nullptr) history_end(history);
    }
};

std::expected<LineEditor, Error> LineEditor::create(bool vi) {
    auto state = std::make_shared<State>();
    state->history = history_init();
    if (state->history == nullptr) return std::unexpected(Error::io_stream("Failed to initialize history"));
    HistEvent event;
    if (history(state->history, &event, H_SETSIZE, kHistorySize) < 0 ||
        history(state->history, &event, H_SETUNIQUE, 1) < 0)
        return std::unexpected(Error::io_stream("Failed to initialize history"));

    state->editline = el_init(kProgramName, stdin, stdout, stderr);
    if (state->editline == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    EditLine *el = state->editline;
    if (el_set(el, EL_PROMPT, prompt) != 0 || el_set(el, EL_EDITOR, vi ? "vi" : "emacs") != 0 ||
        el_set(el, EL_SIGNAL, 0) != 0 || el_set(el, EL_HIST, history, state->history) != 0)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    return LineEditor(std::move(state));
}

std::expected<std::string, LineEditor::ReadFailure> LineEditor::read_line() {
    int count = 0;
    const char *line = nullptr;
    int error = 0;
    {
        InterruptWhileReading guard;
        errno = 0;
        line = el_gets(state_->editline, &count);
        error = errno;
        if (line == nullptr && interrupted) return std::unexpected(ReadFailure{ReadEnd::Interrupted, {}});
    }
    if (line == nullptr) {
        if (count == 0) return std::unexpected(ReadFailure{ReadEnd::EndOfInput, {}});
        return std::unexpected(
            ReadFailure{ReadEnd::Failed, fmt::format("{} (errno {})", std::strerror(error), error)});
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool LineEditor::add_history(const std::string &line) {
    HistEvent event;
    return history(state_->history, &event, H_ENTER, line.c_str()) >= 0;
}

}  // namespace ov_client
