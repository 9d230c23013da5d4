// The interactive session's line source: libedit on a terminal, plain lines
// read in blocks otherwise, and a small in-memory history for both.
#include "line_editor.hpp"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include <histedit.h>

#include <fmt/format.h>

#include "args.hpp"
#include "interruptible_read.hpp"
#include "plain_line_reader.hpp"
#include "typed_characters.hpp"

namespace ov_client {

namespace {

constexpr int kHistorySize = 100;
constexpr std::size_t kTerminalBlockBytes = 4096;

const char *prompt(EditLine *) {
    return "$ ";
}

// Bytes typed on the terminal, handed to the editor one character at a
// time. The editor's own reader would drop bytes that are not UTF-8.
struct TerminalInput {
    std::string pending;
    std::size_t taken = 0;
    const InterruptibleRead *reading = nullptr;  // set while a line is read
};

int read_character(EditLine *el, wchar_t *character) {
    void *data = nullptr;
    if (el_get(el, EL_CLIENTDATA, &data) != 0 || data == nullptr) return -1;
    TerminalInput &input = *static_cast<TerminalInput *>(data);
    if (input.reading == nullptr) return 0;
    bool ended = false;
    for (;;) {
        const std::string_view rest = std::string_view(input.pending).substr(input.taken);
        if (const auto typed = decode_typed(rest, ended)) {
            input.taken += typed->bytes;
            *character = typed->character;
            return 1;
        }
        if (ended) return 0;
        input.pending.erase(0, input.taken);
        input.taken = 0;
        std::array<char, kTerminalBlockBytes> block;
        const ssize_t got = input.reading->read_some(block.data(), block.size());
        if (got < 0) return -1;
        ended = got == 0;
        input.pending.append(block.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

struct LineEditor::State {
    // Wide, so a recalled line brings back exactly the bytes typed.
    HistoryW *history = nullptr;
    EditLine *editline = nullptr;  // on a terminal only
    TerminalInput terminal;
    PlainLineReader plain;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State() {
        if (editline != nullptr) el_end(editline);
        if (history != nullptr) history_wend(history);
    }

    LineRead read_terminal_line();
};

std::expected<LineEditor, Error> LineEditor::create(bool vi) {
    auto state = std::make_shared<State>();
    state->history = history_winit();
    if (state->history == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize history"));
    HistEventW event;
    if (history_w(state->history, &event, H_SETSIZE, kHistorySize) < 0 ||
        history_w(state->history, &event, H_SETUNIQUE, 1) < 0)
        return std::unexpected(Error::io_stream("Failed to initialize history"));
    // libedit edits only when both ends are a terminal; otherwise it would
    // read plain lines too, one byte per call.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return LineEditor(std::move(state));

    // Display widths follow UTF-8 whatever the user's locale says.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    state->editline = el_init(kProgramName, stdin, stdout, stderr);
    if (state->editline == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    EditLine *el = state->editline;
    if (el_set(el, EL_PROMPT, prompt) != 0 || el_set(el, EL_EDITOR, vi ? "vi" : "emacs") != 0 ||
        el_set(el, EL_SIGNAL, 0) != 0 || el_wset(el, EL_HIST, history_w, state->history) != 0 ||
        el_set(el, EL_CLIENTDATA, &state->terminal) != 0 ||
        el_set(el, EL_GETCFN, read_character) != 0)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    return LineEditor(std::move(state));
}

LineRead LineEditor::State::read_terminal_line() {
    int count = 0;
    const wchar_t *line = nullptr;
    int error = 0;
    {
        const InterruptibleRead reading;
        terminal.reading = &reading;
        errno = 0;
        line = el_wgets(editline, &count);
        error = errno;
        terminal.reading = nullptr;
        if (line == nullptr && reading.interrupted())
            return std::unexpected(ReadFailure{ReadEnd::Interrupted, {}});
    }
    if (line == nullptr) {
        if (count == 0) return std::unexpected(ReadFailure{ReadEnd::EndOfInput, {}});
        return std::unexpected(ReadFailure{
            ReadEnd::Failed, fmt::format("{} (errno {})", std::strerror(error), error)});
    }
    std::wstring_view characters(line, static_cast<std::size_t>(count));
    if (!characters.empty() && characters.back() == L'\n') characters.remove_suffix(1);
    std::string text = encode_typed(characters);
    if (text.size() > kMaxLineBytes) return std::unexpected(ReadFailure{ReadEnd::TooLong, {}});
    return text;
}

LineRead LineEditor::read_line() {
    if (state_->editline == nullptr) return state_->plain.read_line();
    return state_->read_terminal_line();
}

bool LineEditor::add_history(const std::string &line) {
    HistEventW event;
    return history_w(state_->history, &event, H_ENTER, decode_typed_all(line).c_str()) >= 0;
}

}  // namespace ov_client
