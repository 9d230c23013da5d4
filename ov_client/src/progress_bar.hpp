// A one-line byte progress bar on a stdio stream. Written here because no
// Debian-packaged C++ library draws a templated bar with byte units and an
// ETA: spinner, elapsed time, message, "#>-" bar, bytes/total and the
// estimated remaining time, coloured and redrawn in place (at most 20 times a
// second) on a terminal. On anything else (a log file, a pipe) it draws no
// intermediate states: it writes one plain line whenever the message changes
// after the start, and the final state.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ov_client {

// "512 B", "1.50 KiB", "20.00 MiB": binary units, two decimals above bytes.
std::string human_bytes(std::uint64_t bytes);
// Remaining seconds with one decimal, e.g. "12.3s".
std::string eta_text(double seconds);
// "HH:MM:SS"; hours grow past two digits when needed.
std::string elapsed_text(std::chrono::seconds elapsed);

// Everything one drawing shows.
struct ProgressView {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::chrono::nanoseconds elapsed{};
    std::string_view message;
    std::string_view spinner;  // one glyph
};

// Estimated remaining seconds from the mean rate so far; 0 when nothing is
// known yet or nothing remains.
double estimate_remaining(std::uint64_t position, std::uint64_t length,
                          std::chrono::nanoseconds elapsed);

// "{spinner} [{elapsed}] {msg} [{bar}] {bytes}/{total} ({eta})", with the bar
// taking whatever is left of `width` columns. `color` adds ANSI colours:
// a cyan spinner, a magenta done part and a white rest.
std::string render_progress_line(const ProgressView &view, std::size_t width, bool color);

class ProgressBar {
public:
    ProgressBar(std::uint64_t length, std::string message, std::FILE *out);
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // An unfinished bar keeps its last drawing; the line is ended.
    ~ProgressBar();

    void set_position(std::uint64_t position);
    // Shown at once, regardless of the redraw interval.
    void set_message(std::string message);
    // Final drawing with this message; later calls change nothing.
    void finish_with_message(std::string message);

private:
    void draw(bool final);
    std::size_t width() const;

    std::FILE *out_;
    bool terminal_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    std::string message_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
    std::size_t frame_ = 0;
    bool finished_ = false;
    bool drawn_ = false;         // terminal: a drawing is on the current line
    bool state_logged_ = false;  // log: the current state is already written
};

}  // namespace ov_client
