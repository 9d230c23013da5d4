// The interactive session's line editor: libedit with the "$ " prompt, emacs
// or vi bindings and a small in-memory history.
#include "line_editor.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <cwchar>

#include <poll.h>
#include <unistd.h>

#include <histedit.h>

#include <fmt/format.h>

#include "args.hpp"

namespace ov_client {

namespace {

constexpr int kHistorySize = 100;

volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) {
    interrupted = 1;
}

const char *prompt(EditLine *) {
    return "$ ";
}

// While a line is read, Ctrl-C must end the read instead of the process.
// SIGINT stays blocked except inside ppoll(), so an interrupt that comes
// before the wait (even before the editor switched the terminal to raw
// mode) is never lost: ppoll() returns EINTR at once. Outside reading,
// Ctrl-C keeps its usual effect.
class InterruptWhileReading {
public:
    InterruptWhileReading() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the wait must end
        sigaction(SIGINT, &action, &previous_action_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigprocmask(SIG_BLOCK, &block, &previous_mask_);
        waiting_mask_ = previous_mask_;
        sigdelset(&waiting_mask_, SIGINT);
        current = this;
    }
    ~InterruptWhileReading() {
        current = nullptr;
        sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        sigaction(SIGINT, &previous_action_, nullptr);
    }
    InterruptWhileReading(const InterruptWhileReading &) = delete;
    InterruptWhileReading &operator=(const InterruptWhileReading &) = delete;

    // One byte of standard input: 1, 0 at the end of input, -1 on error
    // (errno EINTR after Ctrl-C).
    int read_byte(char &byte) const {
        for (;;) {
            if (interrupted) {
                errno = EINTR;
                return -1;
            }
            pollfd wait{STDIN_FILENO, POLLIN, 0};
            if (ppoll(&wait, 1, nullptr, &waiting_mask_) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            const ssize_t n = read(STDIN_FILENO, &byte, 1);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EINTR && errno != EAGAIN) return -1;
        }
    }

    static const InterruptWhileReading *current;

private:
    struct sigaction previous_action_ {};
    sigset_t previous_mask_{};
    sigset_t waiting_mask_{};
};

const InterruptWhileReading *InterruptWhileReading::current = nullptr;

// The editor's character source: UTF-8 bytes from standard input decoded to
// one character; invalid bytes are skipped, as the editor's own reader does.
int read_character(EditLine *, wchar_t *character) {
    const InterruptWhileReading *reader = InterruptWhileReading::current;
    if (reader == nullptr) return 0;
    std::mbstate_t state{};
    for (;;) {
        char byte = 0;
        const int got = reader->read_byte(byte);
        if (got <= 0) return got;
        wchar_t decoded = 0;
        const std::size_t used = std::mbrtowc(&decoded, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2)) continue;
        if (used == static_cast<std::size_t>(-1)) {
            state = {};
            continue;
        }
        *character = used == 0 ? L'\0' : decoded;
        return 1;
    }
}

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
    if (state->history == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize history"));
    HistEvent event;
    if (history(state->history, &event, H_SETSIZE, kHistorySize) < 0 ||
        history(state->history, &event, H_SETUNIQUE, 1) < 0)
        return std::unexpected(Error::io_stream("Failed to initialize history"));

    // Commands and their texts are UTF-8 whatever the user's locale says;
    // the editor decodes and re-encodes each line with the locale's charset.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    state->editline = el_init(kProgramName, stdin, stdout, stderr);
    if (state->editline == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    EditLine *el = state->editline;
    if (el_set(el, EL_PROMPT, prompt) != 0 || el_set(el, EL_EDITOR, vi ? "vi" : "emacs") != 0 ||
        el_set(el, EL_SIGNAL, 0) != 0 || el_set(el, EL_HIST, history, state->history) != 0 ||
        el_set(el, EL_GETCFN, read_character) != 0)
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
        if (line == nullptr && interrupted)
            return std::unexpected(ReadFailure{ReadEnd::Interrupted, {}});
    }
    if (line == nullptr) {
        if (count == 0) return std::unexpected(ReadFailure{ReadEnd::EndOfInput, {}});
        return std::unexpected(ReadFailure{
            ReadEnd::Failed, fmt::format("{} (errno {})", std::strerror(error), error)});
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
