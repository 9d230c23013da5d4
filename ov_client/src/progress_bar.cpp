// A one-line byte progress bar on a stdio stream: redrawn in place on a
// terminal, plain state lines elsewhere.
#include "progress_bar.hpp"

#include <array>
#include <cmath>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace ov_client {

namespace {

constexpr std::array<std::string_view, 8> kSpinnerFrames{
    "⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr std::string_view kSpinnerDone = " ";
constexpr char kDoneChar = '#';
constexpr char kHeadChar = '>';
constexpr char kRestChar = '-';
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);  // 20 per second
constexpr std::size_t kDefaultWidth = 80;

constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kMagenta = "\x1b[35m";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kReset = "\x1b[0m";

// Columns a UTF-8 text takes, one per code point (the texts here have no
// wide or combining characters).
std::size_t columns(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string painted(std::string_view text, std::string_view colour, bool color) {
    if (!color || text.empty()) return std::string(text);
    return fmt::format("{}{}{}", colour, text, kReset);
}

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
    constexpr std::array<std::string_view, 6> kUnits{"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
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
    const auto total = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

double estimate_remaining(std::uint64_t position, std::uint64_t length,
                          std::chrono::nanoseconds elapsed) {
    if (position == 0 || position >= length || elapsed.count() <= 0) return 0.0;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = static_cast<double>(position) / seconds;
    return static_cast<double>(length - position) / rate;
}

std::string render_progress_line(const ProgressView &view, std::size_t width, bool color) {
    const std::string elapsed =
        elapsed_text(std::chrono::duration_cast<std::chrono::seconds>(view.elapsed));
    const std::string head_rest = fmt::format(" [{}] {} [", elapsed, view.message);
    const std::string tail =
        fmt::format("] {}/{} ({})", human_bytes(view.position), human_bytes(view.length),
                    eta_text(estimate_remaining(view.position, view.length, view.elapsed)));
    const std::size_t fixed = columns(view.spinner) + columns(head_rest) + columns(tail);
    const std::size_t bar_width = width > fixed ? width - fixed : 0;

    // An empty image counts as complete.
    const double fraction =
        view.length == 0
            ? 1.0
            : std::min(1.0, static_cast<double>(view.position) / static_cast<double>(view.length));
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

ProgressBar::ProgressBar(std::uint64_t length, std::string message, std::FILE *out)
    : out_(out),
      terminal_(isatty(fileno(out)) == 1),
      length_(length),
      message_(std::move(message)),
      start_(std::chrono::steady_clock::now()) {
    if (terminal_) draw(false);
}

ProgressBar::~ProgressBar() {
    if (finished_) return;
    if (terminal_) {
        if (drawn_) fmt::print(out_, "\n");
    } else if (!state_logged_) {
        draw(true);
    }
    std::fflush(out_);
}

void ProgressBar::set_position(std::uint64_t position) {
    if (finished_) return;
    if (position != position_) state_logged_ = false;
    position_ = position;
    if (terminal_ && std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) draw(false);
}

void ProgressBar::set_message(std::string message) {
    if (finished_) return;
    message_ = std::move(message);
    if (terminal_) {
        draw(false);
    } else {
        draw(true);
        state_logged_ = true;
    }
}

void ProgressBar::finish_with_message(std::string message) {
    if (finished_) return;
    message_ = std::move(message);
    draw(true);
    if (terminal_) fmt::print(out_, "\n");
    std::fflush(out_);
    finished_ = true;
}

std::size_t ProgressBar::width() const {
    winsize size{};
    if (terminal_ && ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultWidth;
}

void ProgressBar::draw(bool final) {
    const auto now = std::chrono::steady_clock::now();
    last_draw_ = now;
    const bool settled = final || !terminal_;
    const std::string_view spinner =
        settled ? kSpinnerDone : kSpinnerFrames[frame_++ % kSpinnerFrames.size()];
    const ProgressView view{position_, length_, now - start_, message_, spinner};
    const std::string line = render_progress_line(view, width(), terminal_);
    if (terminal_) {
        fmt::print(out_, "\r{}\x1b[K", line);
        drawn_ = true;
    } else {
        fmt::print(out_, "{}\n", line);
    }
    std::fflush(out_);
}

}  // namespace ov_client
