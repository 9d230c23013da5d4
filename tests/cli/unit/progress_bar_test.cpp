// The firmware progress bar: byte units, remaining time, elapsed time and a
// whole line at a fixed width, plain and coloured; lines cut to a terminal's
// width, on a real pseudo-terminal too; the cadence of plain log lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "cli/terminal_rows.hpp"
#include "progress_bar.hpp"

namespace ov_client {
namespace {

using namespace std::chrono_literals;

using ov_cli_test::drawn_rows;
using ov_cli_test::shown_columns;

TEST(ProgressBarFormat, HumanBytes) {
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {20480, "20.00 KiB"},
        {1048575, "1024.00 KiB"},
        {1048576, "1.00 MiB"},
        {5ull * 1024 * 1024 * 1024, "5.00 GiB"},
        {18446744073709551615u, "16.00 EiB"},
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(human_bytes(bytes), text) << bytes;
}

TEST(ProgressBarFormat, EtaAndElapsed) {
    EXPECT_EQ(eta_text(0.0), "0.0s");
    EXPECT_EQ(eta_text(12.34), "12.3s");
    EXPECT_EQ(eta_text(0.06), "0.1s");
    EXPECT_EQ(elapsed_text(0s), "00:00:00");
    EXPECT_EQ(elapsed_text(3725s), "01:02:05");
    EXPECT_EQ(elapsed_text(360000s), "100:00:00");

    EXPECT_EQ(estimate_remaining(0, 100, 1s), 0.0);
    EXPECT_EQ(estimate_remaining(100, 100, 1s), 0.0);
    EXPECT_DOUBLE_EQ(estimate_remaining(25, 100, 1s), 3.0);
    EXPECT_DOUBLE_EQ(estimate_remaining(50, 100, 2500ms), 2.5);
}

TEST(ProgressBarFormat, ShortBytesAndDurations) {
    const std::pair<std::uint64_t, const char *> bytes[] = {
        {0, "0B"},           {1023, "1023B"},         {1024, "1.0K"},     {10188, "9.9K"},
        {10189, "10K"},      {607232, "593K"},        {1023487, "999K"},  {1023488, "1.0M"},
        {1048576, "1.0M"},   {5ull << 30, "5.0G"},    {18446744073709551615u, "16E"},
    };
    for (const auto &[count, text] : bytes) EXPECT_EQ(short_bytes(count), text) << count;
    const std::pair<double, const char *> durations[] = {
        {0.0, "0s"}, {0.2, "1s"}, {3.0, "3s"}, {59.5, "1m00s"}, {125.0, "2m05s"}, {3725.0, "1h02m"}, {-1.0, "0s"},
    };
    for (const auto &[seconds, text] : durations) EXPECT_EQ(short_duration(seconds), text) << seconds;
}

// The last drawing tells how fast the update went and how long it took.
TEST(ProgressBarFormat, TheEndShowsRateAndTotalTime) {
    ProgressView view{2048, 2048, 4s, "Done", " ", "0000042"};
    view.ended = true;
    EXPECT_EQ(render_progress_line(view, 57, false), "  [00:00:04] Done [#] 2.00 KiB/2.00 KiB (512 B/s in 4.0s)");
    EXPECT_EQ(render_compact_line(view, false), "  0000042 100% 2.0K/2.0K 512B/s in 4s");
    view.ended = false;
    view.position = 1024;
    EXPECT_EQ(render_compact_line(view, false), "  0000042 50% 1.0K/2.0K ETA 4s");
}

TEST(ProgressBarFormat, LineFillsTheWidth) {
    const struct {
        ProgressView view;
        std::size_t width;
        std::string line;
    } cases[] = {
        {{0, 2048, 0s, "Uploading Firmware", "x"},
         64,
         "x [00:00:00] Uploading Firmware [----------] 0 B/2.00 KiB (0.0s)"},
        {{1024, 2048, 2s, "Uploading Firmware", "x"},
         69,
         "x [00:00:02] Uploading Firmware [#####>----] 1.00 KiB/2.00 KiB (2.0s)"},
        {{2048, 2048, 3s, "Done", " "},
         55,
         "  [00:00:03] Done [##########] 2.00 KiB/2.00 KiB (0.0s)"},
        // An empty image counts as complete; a narrow line leaves no bar.
        {{0, 0, 0s, "Finalizing, do not unplug device!", " "},
         40,
         "  [00:00:00] Finalizing, do not unplug device! [] 0 B/0 B (0.0s)"},
    };
    for (const auto &c : cases) EXPECT_EQ(render_progress_line(c.view, c.width, false), c.line);
}

TEST(ProgressBarFormat, ColoursSpinnerDonePartAndRest) {
    const ProgressView view{1, 2, 1s, "m", "*"};
    EXPECT_EQ(render_progress_line(view, 43, true),
              "\x1b[36m*\x1b[0m [00:00:01] m [\x1b[35m#####>\x1b[0m\x1b[37m-----\x1b[0m] 1 B/2 B "
              "(1.0s)");
}

TEST(ProgressBarFormat, VisibleColumnsAndCuts) {
    const struct {
        std::string_view text;
        std::size_t columns;
        std::size_t visible;
        std::string_view cut;
    } cases[] = {
        {"abc", 5, 3, "abc"},
        {"abc", 2, 3, "ab"},
        {"abc", 0, 3, ""},
        // Multi-byte glyphs are one column each and never split.
        {"\u2801 [x]", 1, 5, "\u2801"},
        {"\u2801 [x]", 3, 5, "\u2801 ["},
        // Escapes take no column; a cut inside a colour resets it, and the
        // colour changes after the cut are dropped.
        {"\x1b[36m*\x1b[0m ab", 1, 4, "\x1b[36m*\x1b[0m"},
        {"\x1b[36m*\x1b[0m ab", 9, 4, "\x1b[36m*\x1b[0m ab"},
        {"a\x1b[35m##\x1b[0m\x1b[37m--\x1b[0m]", 2, 6, "a\x1b[35m#\x1b[0m"},
        {"a\x1b[35m##\x1b[0m\x1b[37m--\x1b[0m]", 3, 6, "a\x1b[35m##\x1b[0m"},
        {"a\x1b[35m##\x1b[0m\x1b[37m--\x1b[0m]", 4, 6, "a\x1b[35m##\x1b[0m\x1b[37m-\x1b[0m"},
        {"\x1b[K", 0, 0, "\x1b[K"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(visible_columns(c.text), c.visible) << c.text;
        EXPECT_EQ(cut_to_columns(c.text, c.columns), c.cut) << c.text << " at " << c.columns;
    }
}

// However narrow the terminal, a drawing takes one column less than it has,
// so the cursor never reaches the last column and nothing wraps. Where the
// whole line does not fit with a bar of a few cells, the bar and then the
// message go, and the numbers stay.
TEST(ProgressBarFormat, TerminalLineLeavesTheLastColumnFree) {
    const ProgressView view{1024, 2048, 2s, "Uploading Firmware", "\u2801"};
    const std::string full = render_progress_line(view, 71, false);
    ASSERT_EQ(full, "\u2801 [00:00:02] Uploading Firmware [######>-----] 1.00 KiB/2.00 KiB (2.0s)");
    const std::string numbers = "\u2801 50% 1.0K/2.0K ETA 2s";
    const std::string with_message = numbers + " Uploading Firmware";
    auto padded = [](const std::string &text, std::size_t columns) {
        return text + std::string(columns - shown_columns(text), ' ');
    };
    const struct {
        std::size_t width;
        std::string plain;
    } cases[] = {
        {0, ""},
        {1, ""},
        {2, "\u2801"},
        {3, "\u2801 "},
        {13, "\u2801 50% 1.0K/2"},
        {23, numbers},
        {40, padded(numbers, 39)},
        {42, with_message},
        {60, padded(with_message, 59)},
        {62, padded(with_message, 61)},
        {63, "\u2801 [00:00:02] Uploading Firmware [#>-] 1.00 KiB/2.00 KiB (2.0s)"},
        {72, full},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(terminal_progress_line(view, c.width, false), c.plain) << c.width;
        const std::string painted = terminal_progress_line(view, c.width, true);
        EXPECT_EQ(shown_columns(painted), c.width == 0 ? 0 : c.width - 1) << c.width;
        // A colour that starts is also ended.
        if (const std::size_t last = painted.rfind('\x1b'); last != std::string::npos) {
            EXPECT_EQ(painted.substr(last, 4), "\x1b[0m") << c.width;
        }
    }
    for (std::size_t width : {100, 200, 1000})
        EXPECT_EQ(shown_columns(terminal_progress_line(view, width, true)), width - 1);
}

// A pseudo-terminal of a given size; the bar writes to its terminal side,
// the test reads what a terminal would show from the other.
class Pty {
public:
    explicit Pty(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0) return;
        fcntl(controller_, F_SETFL, O_NONBLOCK);
        out_ = fdopen(terminal_, "w");
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    ~Pty() {
        if (out_) std::fclose(out_);
        else if (terminal_ >= 0) close(terminal_);
        if (controller_ >= 0) close(controller_);
    }
    std::FILE *out() const { return out_; }
    int terminal_fd() const { return terminal_; }
    // Everything written so far; bounded, as the writes already happened.
    std::string read_all() {
        std::string text;
        std::array<char, 4096> buffer;
        for (int round = 0; round < 100; ++round) {
            pollfd fd{controller_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) break;
            const ssize_t n = read(controller_, buffer.data(), buffer.size());
            if (n <= 0) break;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int controller_ = -1;
    int terminal_ = -1;
    std::FILE *out_ = nullptr;
};

// A clock the test moves by hand.
struct FakeClock {
    ProgressBar::Clock::time_point now{};
    std::function<ProgressBar::Clock::time_point()> function() {
        return [this] { return now; };
    }
};

// Keeps COLUMNS as the test found it.
class ColumnsVariable {
public:
    ColumnsVariable() {
        if (const char *value = std::getenv("COLUMNS")) saved_ = value;
    }
    ColumnsVariable(const ColumnsVariable &) = delete;
    ColumnsVariable &operator=(const ColumnsVariable &) = delete;
    ~ColumnsVariable() {
        if (saved_) setenv("COLUMNS", saved_->c_str(), 1);
        else unsetenv("COLUMNS");
    }
    void set(const char *value) {
        if (value) setenv("COLUMNS", value, 1);
        else unsetenv("COLUMNS");
    }

private:
    std::optional<std::string> saved_;
};

TEST(ProgressBarTerminal, WidthFromTheTerminalThenColumnsThenEighty) {
    ColumnsVariable columns;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const struct {
        unsigned short pty_columns;  // 0: a terminal that reports no size
        bool pipe;                   // not a terminal at all
        const char *variable;
        std::size_t width;
    } cases[] = {
        {132, false, nullptr, 132},
        {132, false, "50", 132},
        {7, false, nullptr, 7},
        {0, false, "50", 50},
        {0, false, nullptr, 80},
        {0, false, "", 80},
        {0, false, "0", 80},
        {0, false, "-5", 80},
        {0, false, "60x", 80},
        {0, true, "120", 120},
        {0, true, nullptr, 80},
    };
    for (const auto &c : cases) {
        columns.set(c.variable);
        Pty pty(c.pty_columns);
        ASSERT_NE(pty.out(), nullptr);
        EXPECT_EQ(terminal_width(c.pipe ? pipe_fds[1] : pty.terminal_fd()), c.width)
            << c.pty_columns << " " << (c.variable ? c.variable : "(unset)");
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Keeps an environment variable as the test found it.
class Variable {
public:
    explicit Variable(const char *name) : name_(name) {
        if (const char *value = std::getenv(name)) saved_ = value;
    }
    Variable(const Variable &) = delete;
    Variable &operator=(const Variable &) = delete;
    ~Variable() { set(saved_ ? saved_->c_str() : nullptr); }
    void set(const char *value) {
        if (value) setenv(name_, value, 1);
        else unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> saved_;
};

// Redrawn only where the terminal can, coloured only where wanted: TERM=dumb
// gets the plain lines of a log, a non-empty NO_COLOR no colours.
TEST(ProgressBarTerminal, TermAndNoColorDecideRedrawAndColour) {
    Variable term("TERM");
    Variable no_color("NO_COLOR");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const struct {
        bool pipe;
        const char *term, *no_color;
        bool redraw, color;
    } cases[] = {
        {false, "xterm", nullptr, true, true},
        {false, nullptr, nullptr, true, true},
        {false, "xterm", "", true, true},
        {false, "xterm", "1", true, false},
        {false, "dumb", nullptr, false, false},
        {true, "xterm", nullptr, false, false},
    };
    for (const auto &c : cases) {
        term.set(c.term);
        no_color.set(c.no_color);
        Pty pty(80);
        ASSERT_NE(pty.out(), nullptr);
        const TerminalStyle style = terminal_style(c.pipe ? pipe_fds[1] : pty.terminal_fd());
        const std::string name = std::string(c.term ? c.term : "(unset)") + " " + (c.no_color ? c.no_color : "(unset)");
        EXPECT_EQ(style.redraw, c.redraw) << name;
        EXPECT_EQ(style.color, c.color) << name;
        if (c.pipe) continue;
        {
            FakeClock clock;
            ProgressBar bar(1000, "Uploading Firmware", pty.out(), clock.function());
            clock.now += 60ms;
            bar.set_position(500);
            bar.finish_with_message("Successfully updated firmware");
        }
        const std::string shown = pty.read_all();
        EXPECT_EQ(shown.find("\x1b[3") != std::string::npos, c.color) << name << ": " << shown;
        EXPECT_EQ(shown.find('\x1b') != std::string::npos, c.redraw) << name << ": " << shown;
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(ProgressBarTerminal, HeightFromTheTerminalThenLinesThenTwentyFour) {
    Variable lines("LINES");
    const struct {
        unsigned short rows;  // 0: a terminal that reports no size
        const char *variable;
        std::size_t height;
    } cases[] = {{30, nullptr, 30}, {30, "50", 30}, {0, "50", 50}, {0, nullptr, 24}, {0, "x", 24}};
    for (const auto &c : cases) {
        lines.set(c.variable);
        winsize size{};
        size.ws_row = c.rows;
        size.ws_col = 80;
        int controller = -1, terminal = -1;
        ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
        EXPECT_EQ(terminal_height(terminal), c.height) << c.rows;
        close(terminal);
        close(controller);
    }
}

// A whole update drawn on terminals of several sizes: no row ever reaches the
// last column, and the final row shows the bytes the device acknowledged.
TEST(ProgressBarTerminal, EveryRowFitsAndTheLastShowsTheBytesAcknowledged) {
    ColumnsVariable columns;
    columns.set(nullptr);
    for (unsigned short width : {1, 2, 5, 20, 45, 80, 100, 300}) {
        for (bool finished : {true, false}) {
            Pty pty(width);
            ASSERT_NE(pty.out(), nullptr);
            FakeClock clock;
            {
                ProgressBar bar(1000, "Uploading Firmware", pty.out(), clock.function());
                for (std::uint64_t position : {100, 200, 300}) {
                    clock.now += 60ms;
                    bar.set_position(position);
                }
                // Within the redraw interval: not drawn at once.
                clock.now += 10ms;
                bar.set_position(400);
                if (finished) bar.finish_with_message("Failed during transfer, update aborted");
            }
            const std::vector<std::string> rows = drawn_rows(pty.read_all());
            ASSERT_FALSE(rows.empty() && width > 1) << width;
            for (const std::string &row : rows) EXPECT_LT(shown_columns(row), width) << row;
            if (width < 100) continue;
            // Wide enough for the whole text: three timed redraws and the
            // final row, which carries the last position set.
            ASSERT_EQ(rows.size(), 5u) << width;
            EXPECT_NE(rows.back().find("] 400 B/1000 B ("), std::string::npos) << rows.back();
            EXPECT_EQ(rows.back().find("Failed during transfer") != std::string::npos, finished);
            EXPECT_EQ(shown_columns(rows.back()), width - 1u);
        }
    }
}

// What a log receives, one entry per line: the bytes shown and the message.
struct LoggedLine {
    std::uint64_t position;
    std::string message;
};

std::vector<LoggedLine> logged_lines(const std::string &log) {
    static const std::regex kLine(R"(^  \[\d\d:\d\d:\d\d\] (.*) \[[#>-]*\] (\d+) B/1000 B \(\d+\.\ds\)$)");
    std::vector<LoggedLine> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
            ADD_FAILURE() << "unexpected log line: " << line;
            continue;
        }
        EXPECT_EQ(line.size(), 80u) << line;
        lines.push_back({std::stoull(match[2]), match[1]});
    }
    EXPECT_EQ(start, log.size()) << "unterminated line in " << log;
    return lines;
}

// Without a terminal: a line at the start, one whenever the position enters
// a new tenth of the total or 5 s have passed since the last line (whichever
// comes first), one per message, and the final state.
TEST(ProgressBarLog, LinesAtTheStartEveryTenthOrFiveSecondsAndTheEnd) {
    struct Step {
        std::chrono::milliseconds after;  // since the step before
        std::uint64_t position;
    };
    const struct {
        const char *label;
        std::vector<Step> steps;
        bool finish;
        std::vector<std::uint64_t> logged;  // positions of the lines written
    } cases[] = {
        {"fast small chunks: one line per tenth",
         {{1ms, 40}, {1ms, 80}, {1ms, 120}, {1ms, 160}, {1ms, 200}, {1ms, 240}, {1ms, 950}, {1ms, 1000}},
         true,
         {0, 120, 200, 950, 1000, 1000, 1000}},
        {"slow small chunks: one line every 5 s",
         {{2s, 10}, {2s, 20}, {2s, 30}, {2s, 40}, {2s, 50}, {2s, 60}, {5s, 61}},
         true,
         {0, 30, 60, 61, 61, 61}},
        {"time and tenths together",
         {{4s, 50}, {2s, 60}, {1s, 100}, {1s, 110}},
         true,
         {0, 60, 100, 110, 110}},
        {"one chunk per tenth and more",
         {{1ms, 250}, {1ms, 500}, {1ms, 750}, {1ms, 1000}},
         true,
         {0, 250, 500, 750, 1000, 1000, 1000}},
        {"the same position again writes nothing",
         {{6s, 0}, {6s, 20}, {6s, 20}},
         true,
         {0, 20, 20, 20}},
        {"a transfer that stops early ends on the bytes acknowledged",
         {{1ms, 100}, {1ms, 150}},
         true,
         {0, 100, 150, 150}},
        {"an unfinished bar writes its last state when released",
         {{1ms, 100}, {1ms, 150}},
         false,
         {0, 100, 150}},
        {"an unfinished bar already logged writes nothing more",
         {{1ms, 100}},
         false,
         {0, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        char *buffer = nullptr;
        std::size_t size = 0;
        std::FILE *log = open_memstream(&buffer, &size);
        ASSERT_NE(log, nullptr);
        FakeClock clock;
        {
            ProgressBar bar(1000, "Uploading Firmware", log, clock.function());
            for (const Step &step : c.steps) {
                clock.now += step.after;
                bar.set_position(step.position);
            }
            if (c.finish) {
                bar.set_message("Finalizing, do not unplug device!");
                bar.finish_with_message("Failed during transfer, update aborted");
            }
        }
        std::fclose(log);
        const std::string text(buffer, size);
        std::free(buffer);
        const std::vector<LoggedLine> lines = logged_lines(text);
        std::vector<std::uint64_t> positions;
        for (const LoggedLine &line : lines) positions.push_back(line.position);
        EXPECT_EQ(positions, c.logged) << text;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().message, "Uploading Firmware");
        if (c.finish) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2].message, "Finalizing, do not unplug device!");
            EXPECT_EQ(lines.back().message, "Failed during transfer, update aborted");
        }
    }
}

}  // namespace
}  // namespace ov_client
