// A one-line byte progress bar on a stdio stream. Written here because no
// Debian-packaged C++ library draws a templated bar with byte units and an
// ETA: spinner, elapsed time, message, "#>-" bar, bytes/total and the
// estimated remaining time, coloured and redrawn in place (at most 20 times a
// second) on a terminal, one column narrower than the terminal so that a
// redraw never wraps. A terminal too narrow for that line gets the numbers
// alone ("1234567 58% 593K/1.0M ETA 3s"), the message and the bar being
// dropped first; the final drawing shows the mean rate and the total time
// instead of the estimate. Colours stay off under NO_COLOR; TERM=dumb is
// no terminal to redraw on. On anything else (a log file, a pipe) it writes
// plain lines: one at the start, one whenever the position enters a new tenth
// of the total or 5 s have passed since the last line, one whenever the
// message changes, and the final state.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace ov_client {

// "512 B", "1.50 KiB", "20.00 MiB": binary units, two decimals above bytes.
std::string human_bytes(std::uint64_t bytes);
// Remaining seconds with one decimal, e.g. "12.3s".
std::string eta_text(double seconds);
// "HH:MM:SS"; hours grow past two digits when needed.
std::string elapsed_text(std::chrono::seconds elapsed);
// "593K", "1.0M", "512B": binary units, at most three digits.
std::string short_bytes(std::uint64_t bytes);
// Whole seconds, rounded up: "3s", "2m05s", "1h02m".
std::string short_duration(double seconds);

// Everything one drawing shows.
struct ProgressView {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::chrono::nanoseconds elapsed{};
    std::string_view message;
    std::string_view spinner;  // one glyph
    // What the numbers belong to ("1234567"), shown where a narrow
    // terminal drops the message; may be empty.
    std::string_view label = {};
    // The last drawing: the mean rate and the total time replace the
    // estimate.
    bool ended = false;
};

// Whether a stream is a terminal to redraw on, and in colour.
struct TerminalStyle {
    bool redraw = false;  // a terminal, and TERM is not "dumb"
    bool color = false;   // redraw, and NO_COLOR is unset or empty
};
TerminalStyle terminal_style(int fd);

// Estimated remaining seconds from the mean rate so far; 0 when nothing is
// known yet or nothing remains.
double estimate_remaining(std::uint64_t position, std::uint64_t length,
                          std::chrono::nanoseconds elapsed);

// "{spinner} [{elapsed}] {msg} [{bar}] {bytes}/{total} ({eta})", with the bar
// taking whatever is left of `width` columns; an ended view shows
// "({rate}/s in {total time})" in place of the estimate. `color` adds ANSI
// colours: a cyan spinner, a magenta done part and a white rest.
std::string render_progress_line(const ProgressView &view, std::size_t width, bool color);

// The numbers alone: "{spinner} {label} {percent}% {bytes}/{total} ETA {eta}",
// or "... {rate}/s in {total time}" for an ended view.
std::string render_compact_line(const ProgressView &view, bool color);

// Columns a text takes on a terminal: one per UTF-8 code point (the texts
// drawn here have no wide or combining characters); escape sequences take
// none.
std::size_t visible_columns(std::string_view text);

// The text with at most `columns` visible columns; escape sequences before
// the cut are kept, and a colour the cut leaves open is reset.
std::string cut_to_columns(std::string_view text, std::size_t columns);

// The line drawn on a terminal `terminal_width` columns wide, one column
// less, since writing the last column makes many terminals wrap and a
// redraw then leaves a row behind: the whole line while its bar keeps a
// useful width, else the numbers and the message, else the numbers alone
// (cut, on a terminal narrower still), padded to the width.
std::string terminal_progress_line(const ProgressView &view, std::size_t terminal_width,
                                   bool color);

// Columns of the terminal behind `fd`: its window size; when that is unknown
// (not a terminal, or one reporting 0) a positive COLUMNS, else 80.
std::size_t terminal_width(int fd);
// Rows likewise: the window size, else a positive LINES, else 24.
std::size_t terminal_height(int fd);

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;
    // `now` tells the time; tests pass their own.
    // `label` names what is updated where a narrow terminal drops the
    // message.
    ProgressBar(std::uint64_t length, std::string message, std::FILE *out,
                std::function<Clock::time_point()> now = &Clock::now, std::string label = {});
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // An unfinished bar is drawn once more as it stands (the position last
    // set, its message) and the line is ended.
    ~ProgressBar();

    void set_position(std::uint64_t position);
    // Shown at once, regardless of the redraw interval.
    void set_message(std::string message);
    // Final drawing with this message; later calls change nothing.
    void finish_with_message(std::string message);

private:
    void draw(bool final);

    std::FILE *out_;
    TerminalStyle style_;
    std::string label_;
    std::function<Clock::time_point()> now_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    std::string message_;
    Clock::time_point start_;
    Clock::time_point last_draw_{};
    std::size_t frame_ = 0;
    bool finished_ = false;
    bool state_logged_ = false;           // log: the current state is already written
    std::uint64_t logged_position_ = 0;   // log: the position of the last line
};

}  // namespace ov_client
