// The interactive session's line source: libedit on a terminal, with Tab
// completion and a small in-memory history, plain lines read in blocks
// otherwise.
#include "line_editor.hpp"

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "args.hpp"
#include "interruptible_read.hpp"
#include "libedit_library.hpp"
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

// What the editor's callbacks reach through its client data.
struct EditorHooks {
    TerminalInput input;
    Completer complete;
};

// The callbacks below run only inside the editor, so libedit is loaded.
const LibEdit &loaded_libedit() {
    return *libedit();
}

EditorHooks *hooks_of(EditLine *el) {
    void *data = nullptr;
    if (loaded_libedit().el_get(el, EL_CLIENTDATA, &data) != 0) return nullptr;
    return static_cast<EditorHooks *>(data);
}

int read_character(EditLine *el, wchar_t *character) {
    EditorHooks *hooks = hooks_of(el);
    if (hooks == nullptr) return -1;
    TerminalInput &input = hooks->input;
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

// Tab: inserts what completes the word at the cursor, or lists the choices
// below the line and draws the line again; a bell when nothing fits.
unsigned char complete_word(EditLine *el, int) {
    EditorHooks *hooks = hooks_of(el);
    if (hooks == nullptr || !hooks->complete) return CC_ERROR;
    const LibEdit &edit = loaded_libedit();
    const LineInfoW *line = edit.el_wline(el);
    const std::wstring_view before(line->buffer,
                                   static_cast<std::size_t>(line->cursor - line->buffer));
    const Completion completion = hooks->complete(encode_typed(before));
    if (!completion.insert.empty())
        return edit.el_winsertstr(el, decode_typed_all(completion.insert).c_str()) == 0
                   ? CC_REFRESH
                   : CC_ERROR;
    if (completion.choices.empty()) return CC_ERROR;
    const std::string listed = fmt::format("\r\n{}\r\n", fmt::join(completion.choices, "  "));
    std::fwrite(listed.data(), 1, listed.size(), stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

}  // namespace

struct LineEditor::State {
    // On a terminal only, with the editor.
    const LibEdit *edit = nullptr;
    // Wide, so a recalled line brings back exactly the bytes typed.
    HistoryW *history = nullptr;
    EditLine *editline = nullptr;
    EditorHooks hooks;
    PlainLineReader plain;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State() {
        if (editline != nullptr) edit->el_end(editline);
        if (history != nullptr) edit->history_wend(history);
    }

    LineRead read_terminal_line();
};

std::expected<LineEditor, Error> LineEditor::create(bool vi, Completer complete) {
    auto state = std::make_shared<State>();
    // libedit edits only when both ends are a terminal; otherwise it would
    // read plain lines too, one byte per call, and nothing could recall a
    // line from the history. Without libedit installed, a terminal gets
    // plain lines as well.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return LineEditor(std::move(state));
    const LibEdit *edit = libedit();
    if (edit == nullptr) return LineEditor(std::move(state));
    state->edit = edit;

    state->history = edit->history_winit();
    if (state->history == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize history"));
    HistEventW event;
    if (edit->history_w(state->history, &event, H_SETSIZE, kHistorySize) < 0 ||
        edit->history_w(state->history, &event, H_SETUNIQUE, 1) < 0)
        return std::unexpected(Error::io_stream("Failed to initialize history"));

    // Display widths follow UTF-8 whatever the user's locale says.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    state->editline = edit->el_init(kProgramName, stdin, stdout, stderr);
    if (state->editline == nullptr)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    EditLine *el = state->editline;
    state->hooks.complete = std::move(complete);
    // Tab is bound after the editor is chosen, in its main key map (vi:
    // insert mode). The function is added through the wide call: the narrow
    // one copies its name and help text and never frees the copies.
    // The history is handed over with libedit's own history_w.
    if (edit->el_set(el, EL_PROMPT, prompt) != 0 ||
        edit->el_set(el, EL_EDITOR, vi ? "vi" : "emacs") != 0 ||
        edit->el_set(el, EL_SIGNAL, 0) != 0 ||
        edit->el_wset(el, EL_HIST, edit->history_w, state->history) != 0 ||
        edit->el_set(el, EL_CLIENTDATA, &state->hooks) != 0 ||
        edit->el_set(el, EL_GETCFN, read_character) != 0 ||
        edit->el_wset(el, EL_ADDFN, L"ov-complete", L"Complete the word at the cursor",
                      complete_word) != 0 ||
        edit->el_set(el, EL_BIND, "^I", "ov-complete", nullptr) != 0)
        return std::unexpected(Error::io_stream("Failed to initialize editline"));
    return LineEditor(std::move(state));
}

LineRead LineEditor::State::read_terminal_line() {
    int count = 0;
    const wchar_t *line = nullptr;
    int error = 0;
    {
        const InterruptibleRead reading;
        hooks.input.reading = &reading;
        errno = 0;
        line = edit->el_wgets(editline, &count);
        error = errno;
        hooks.input.reading = nullptr;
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

bool LineEditor::on_terminal() const {
    return state_->editline != nullptr;
}

bool LineEditor::add_history(const std::string &line) {
    if (state_->history == nullptr) return true;  // plain lines: nothing recalls them
    HistEventW event;
    return state_->edit->history_w(state_->history, &event, H_ENTER,
                                   decode_typed_all(line).c_str()) >= 0;
}

}  // namespace ov_client
