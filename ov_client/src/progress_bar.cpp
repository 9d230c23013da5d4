// A one-line byte progress bar on a stdio stream: redrawn in place on a
// terminal, plain state lines elsewhere.
#include "progress_bar.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace ov_client {

namespace {

// The redraw cycles through these eight frames, one step per drawing.
constexpr std::array<std::string_view, 8> kSpinnerFrames{
    "⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
// A blank of one column takes the frames' place on settled drawings, so the line keeps its width.
constexpr std::string_view kSpinnerDone = " ";
constexpr char kDoneChar = '#';
constexpr char kHeadChar = '>';
constexpr char kRestChar = '-';
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);  // 20 per second
// A log line at least this often while bytes move, so a slow update is not
// silent in a CI log.
constexpr auto kLogInterval = std::chrono::seconds(5);
constexpr std::size_t kDefaultWidth = 80;
constexpr std::size_t kDefaultHeight = 24;
// Lines in a log are as wide as they always were; nothing wraps there.
constexpr std::size_t kLogWidth = kDefaultWidth;
// Below this many cells a bar says nothing: the line drops it, with the
// message, and keeps the numbers.
constexpr std::size_t kMinBarCells = 3;

// The ANSI colours of the spinner, the done part and the rest; kReset ends each painted piece.
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kReset = "\x1b[0m";

constexpr char kEscape = '\x1b';

// Length of the escape sequence at the start of `text`: a CSI sequence runs
// to its final byte (0x40-0x7E), any other escape is two bytes.
std::size_t escape_length(std::string_view text) {
    // A lone escape at the very end counts as one byte, any other non-CSI escape as two.
    if (text.size() < 2 || text[1] != '[') return std::min<std::size_t>(text.size(), 2);
    std::size_t end = 2;
    while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7E)) ++end;
    // "\x1b[36m" stops at 'm' (index 4) and gives 5. An unterminated sequence runs to the end of
    // the text.
    return std::min(end + 1, text.size());
}

// Length of the UTF-8 code point at the start of `text`: its lead byte and
// the continuation bytes after it.
std::size_t code_point_length(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx. A stray continuation byte at the start is counted
    // as its own code point.
    std::size_t end = 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return end;
}

// The tenth of the total a position lies in, 10 at the end; an empty image
// is complete from the start.
std::uint64_t tenth(std::uint64_t position, std::uint64_t length) {
    // Position 58 of 100 lies in tenth 5. The log only writes when this number grows.
    if (length == 0 || position >= length) return 10;
    return static_cast<std::uint64_t>(static_cast<double>(position) * 10.0 /
                                      static_cast<double>(length));
}

std::string painted(std::string_view text, std::string_view colour, bool color) {
    if (!color || text.empty()) return std::string(text);
    return fmt::format("{}{}{}", colour, text, kReset);
}

double seconds_of(std::chrono::nanoseconds elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Bytes per second over the whole run; 0 before any time has passed.
std::uint64_t mean_rate(std::uint64_t position, std::chrono::nanoseconds elapsed) {
    const double seconds = seconds_of(elapsed);
    // Used only for the final drawing, where position over the whole elapsed time gives the mean
    // rate.
    return seconds > 0.0 ? static_cast<std::uint64_t>(static_cast<double>(position) / seconds) : 0;
}

// A positive value of the variable `name`, if it holds one.
std::size_t positive_variable(const char *name) {
    const char *text = std::getenv(name);
    if (text == nullptr) return 0;
    const char *text_end = text + std::char_traits<char>::length(text);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text, text_end, value);
    // Text such as "80x" or "-1" gives 0, and so does "0", so callers treat 0 as unset.
    return error == std::errc{} && end == text_end ? value : 0;
}

std::string padded(std::string line, std::size_t columns) {
    // Padding counts visible columns, so colour escapes do not shorten it.
    const std::size_t used = visible_columns(line);
    if (used < columns) line.append(columns - used, ' ');
    return line;
}

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
    constexpr std::array<std::string_view, 6> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // 1536 gives 1.5 after one division, shown as "1.50 KiB". The loop stops at EiB however large
    // the value.
    if (bytes < 1024) return fmt::format("{} B", bytes);
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string eta_text(double seconds) {
    return fmt::format("{:.1f}s", seconds);
}

std::string elapsed_text(std::chrono::seconds elapsed) {
    // A negative duration shows as 00:00:00. 3725 s gives 01:02:05.
    const auto total = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::string short_bytes(std::uint64_t bytes) {
    constexpr std::array<char, 6> kUnits{'K', 'M', 'G', 'T', 'P', 'E'};
    if (bytes < 1024) return fmt::format("{}B", bytes);
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 999.5 and up would round to four digits: the next unit shows it.
    while (value >= 999.5 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // 607000 bytes give 592.77, shown as "593K". 1023 KiB is 1023.0, so it moves on to "1.0M".
    // Values under 9.95 keep one decimal.
    return value < 9.95 ? fmt::format("{:.1f}{}", value, kUnits[unit]) : fmt::format("{:.0f}{}", value, kUnits[unit]);
}

std::string short_duration(double seconds) {
    // Rounding up means 2.1 s shows as "3s". 125 gives "2m05s", 3720 gives "1h02m", and negative
    // input shows as "0s".
    const auto total = static_cast<std::uint64_t>(std::ceil(seconds > 0.0 ? seconds : 0.0));
    if (total < 60) return fmt::format("{}s", total);
    if (total < 3600) return fmt::format("{}m{:02}s", total / 60, total % 60);
    return fmt::format("{}h{:02}m", total / 3600, total / 60 % 60);
}

double estimate_remaining(std::uint64_t position, std::uint64_t length,
                          std::chrono::nanoseconds elapsed) {
    // 500 of 1000 bytes after 2 s gives a rate of 250 per second and 2 s remaining.
    if (position == 0 || position >= length || elapsed.count() <= 0) return 0.0;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = static_cast<double>(position) / seconds;
    return static_cast<double>(length - position) / rate;
}

std::string render_progress_line(const ProgressView &view, std::size_t width, bool color) {
    const std::string elapsed =
        elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(view.elapsed));
    const std::string head_rest = fmt::format(" [{}] {} [", elapsed, view.message);
    const std::string time =
        view.ended ? fmt::format("{}/s in {}", human_bytes(mean_rate(view.position, view.elapsed)),
                                 eta_text(seconds_of(view.elapsed)))
                   : eta_text(estimate_remaining(view.position, view.length, view.elapsed));
    const std::string tail =
        fmt::format("] {}/{} ({})", human_bytes(view.position), human_bytes(view.length), time);
    // The bar gets whatever the fixed parts leave of the width; a width narrower than them gives a
    // bar of 0 cells.
    const std::size_t fixed =
        visible_columns(view.spinner) + visible_columns(head_rest) + visible_columns(tail);
    const std::size_t bar_width = width > fixed ? width - fixed : 0;

    // An empty image counts as complete.
    const double fraction =
        view.length == 0
            ? 1.0
            : std::min(1.0, static_cast<double>(view.position) / static_cast<double>(view.length));
    // With 10 cells at 0.55, done is 5, head 1 and rest 4. At 1.0, done is 10 and there is no
    // head. At 0 there is no head and all 10 cells are rest.
    const auto done =
        static_cast<std::size_t>(std::floor(fraction * static_cast<double>(bar_width)));
    const std::size_t head_cells = (fraction > 0.0 && done < bar_width) ? 1 : 0;
    std::string done_part(done, kDoneChar);
    if (head_cells) done_part += kHeadChar;
    const std::string rest_part(bar_width - done - head_cells, kRestChar);

    return fmt::format("{}{}{}{}{}", painted(view.spinner, kCyan, color), head_rest,
                       painted(done_part, kMagenta, color), painted(rest_part, kWhite, color),
                       tail);
}

std::string render_compact_line(const ProgressView &view, bool color) {
    // A position past the length still shows 100%.
    const std::uint64_t percent =
        view.length == 0 ? 100 : std::min<std::uint64_t>(100, static_cast<std::uint64_t>(
                                                                    static_cast<double>(view.position) * 100.0 /
                                                                    static_cast<double>(view.length)));
    const std::string time =
        view.ended ? fmt::format("{}/s in {}", short_bytes(mean_rate(view.position, view.elapsed)),
                                 short_duration(seconds_of(view.elapsed)))
                   : fmt::format("ETA {}", short_duration(estimate_remaining(view.position, view.length, view.elapsed)));
    std::string line = painted(view.spinner, kCyan, color);
    if (!view.label.empty()) line += fmt::format(" {}", view.label);
    line += fmt::format(" {}% {}/{} {}", percent, short_bytes(view.position), short_bytes(view.length), time);
    return line;
}

std::size_t visible_columns(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        if (text.front() == kEscape) {
            // Escapes take no column and are skipped whole. Every other code point counts as one
            // column.
            text.remove_prefix(escape_length(text));
        } else {
            text.remove_prefix(code_point_length(text));
            ++count;
        }
    }
    return count;
}

std::string cut_to_columns(std::string_view text, std::size_t columns) {
    std::string kept;
    // Escapes wait here until a visible character follows them, so a cut
    // drops the colour changes that would have painted nothing.
    std::string pending;
    bool painting = false;
    for (std::size_t used = 0; !text.empty();) {
        if (text.front() == kEscape) {
            const std::size_t n = escape_length(text);
            pending += text.substr(0, n);
            text.remove_prefix(n);
            continue;
        }
        // The limit is checked only when a visible character would follow, so escapes pending at
        // the cut are dropped, and an open colour is closed with kReset.
        if (used == columns) {
            if (painting) kept += kReset;
            return kept;
        }
        if (!pending.empty()) {
            // The colour is open unless the last escapes before this character end in a reset.
            painting = !pending.ends_with(kReset);
            kept += pending;
            pending.clear();
        }
        const std::size_t n = code_point_length(text);
        kept += text.substr(0, n);
        text.remove_prefix(n);
        ++used;
    }
    // With no cut, trailing escapes such as a final reset are kept.
    return kept + pending;
}

std::string terminal_progress_line(const ProgressView &view, std::size_t terminal_width,
                                   bool color) {
    // One column fewer than the terminal, and 0 for a width of 0.
    const std::size_t usable = terminal_width > 0 ? terminal_width - 1 : 0;
    // The whole line with an empty bar is as wide as its fixed parts.
    const std::size_t fixed = visible_columns(render_progress_line(view, 0, false));
    if (usable >= fixed + kMinBarCells) return render_progress_line(view, usable, color);
    const std::string numbers = render_compact_line(view, color);
    // The message follows the numbers only when it is non-empty and the whole fits the usable
    // width.
    if (const std::string with_message = fmt::format("{} {}", numbers, view.message);
        !view.message.empty() && visible_columns(with_message) <= usable)
        return padded(with_message, usable);
    return padded(cut_to_columns(numbers, usable), usable);
}

TerminalStyle terminal_style(int fd) {
    const char *term = std::getenv("TERM");
    const char *no_color = std::getenv("NO_COLOR");
    TerminalStyle style;
    // TERM is checked only for "dumb"; an unset TERM still allows redrawing on a terminal.
    style.redraw = isatty(fd) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
    style.color = style.redraw && (no_color == nullptr || *no_color == '\0');
    return style;
}

std::size_t terminal_width(int fd) {
    winsize size{};
    // A terminal that reports 0 columns falls back like a non-terminal: COLUMNS, then 80.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const std::size_t columns = positive_variable("COLUMNS"); columns > 0) return columns;
    return kDefaultWidth;
}

std::size_t terminal_height(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    if (const std::size_t lines = positive_variable("LINES"); lines > 0) return lines;
    return kDefaultHeight;
}

ProgressBar::ProgressBar(std::uint64_t length, std::string message, std::FILE *out,
                         std::function<Clock::time_point()> now, std::string label)
    : out_(out),
      style_(terminal_style(fileno(out))),
      label_(std::move(label)),
      now_(std::move(now)),
      length_(length),
      message_(std::move(message)),
      start_(now_()) {
    // The first line is drawn at once, so a log always starts with the initial state.
    draw(false);
}

ProgressBar::~ProgressBar() {
    if (finished_) return;
    // The destructor redraws only when the bar was not finished. A log gets a last line only when
    // the current state has not been written.
    if (style_.redraw) {
        // The last drawing may predate the last position by up to a redraw
        // interval; the line left behind shows what the device took.
        draw(true);
        fmt::print(out_, "\n");
    } else if (!state_logged_) {
        draw(true);
    }
    std::fflush(out_);
}

void ProgressBar::set_position(std::uint64_t position) {
    if (finished_) return;
    // Any new position makes the state unwritten, so the log may write it, and the destructor
    // will.
    if (position != position_) state_logged_ = false;
    position_ = position;
    const auto since_draw = now_() - last_draw_;
    if (style_.redraw) {
        // Updates that come faster than every 50 ms move the position without drawing.
        if (since_draw >= kRedrawInterval) draw(false);
    } else if (!state_logged_ && (tenth(position_, length_) > tenth(logged_position_, length_) ||
                                  since_draw >= kLogInterval)) {
        draw(false);
    }
}

void ProgressBar::set_message(std::string message) {
    if (finished_) return;
    message_ = std::move(message);
    draw(false);
}

void ProgressBar::finish_with_message(std::string message) {
    if (finished_) return;
    message_ = std::move(message);
    draw(true);
    if (style_.redraw) fmt::print(out_, "\n");
    std::fflush(out_);
    // finished_ is set only after the final drawing, because draw itself does not check it.
    finished_ = true;
}

void ProgressBar::draw(bool final) {
    const auto now = now_();
    // Every drawing restarts both the redraw and the log intervals.
    last_draw_ = now;
    const bool settled = final || !style_.redraw;
    const std::string_view spinner =
        settled ? kSpinnerDone : kSpinnerFrames[frame_++ % kSpinnerFrames.size()];
    ProgressView view{position_, length_, now - start_, message_, spinner, label_};
    if (style_.redraw) {
        // Only terminal drawings are marked ended. A final log line keeps the estimate, which is 0
        // once the position reaches the length.
        view.ended = final;
        const std::size_t width = terminal_width(fileno(out_));
        // "\r" returns to the first column and "\x1b[K" clears what an earlier, longer line left
        // to the right.
        fmt::print(out_, "\r{}\x1b[K", terminal_progress_line(view, width, style_.color));
    } else {
        // Log lines are always 80 columns wide, without colour, whatever terminal may be behind
        // the stream.
        fmt::print(out_, "{}\n", render_progress_line(view, kLogWidth, false));
        state_logged_ = true;
        // Records the position of the last written line, which set_position compares by tenths.
        logged_position_ = position_;
    }
    std::fflush(out_);
}

}  // namespace ov_client
