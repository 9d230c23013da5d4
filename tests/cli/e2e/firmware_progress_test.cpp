// The firmware update's progress display as users see it, against simulated
// devices: the plain lines a log receives, rows on terminals of several
// widths, and the bytes the last row shows after a transfer that failed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "cli/terminal_rows.hpp"
#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

// Ten chunks of 1000 bytes each. Refusing turns down the fourth chunk;
// Vanishing acknowledges the second and then closes the connection.
constexpr const char *kFleet = R"({
  "devices": [
    {"name": "Steady", "serial_number": 3000001, "chunk_size": 1000},
    {"name": "Refusing", "serial_number": 3000002, "chunk_size": 1000,
     "faults": [{"kind": "reject_chunk", "value": 3}]},
    {"name": "Vanishing", "serial_number": 3000003, "chunk_size": 1000,
     "faults": [{"kind": "close_after_chunk", "value": 1}]}
  ]
})";
constexpr std::size_t kImageSize = 10000;

constexpr const char *kUploading = "Uploading Firmware";
constexpr const char *kFinalizing = "Finalizing, do not unplug device!";

// One bar line of a log: its message and the bytes shown before the total.
struct Line {
    std::string message;
    std::string bytes;
    bool operator==(const Line &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Line &line) {
    return out << '{' << line.message << ", " << line.bytes << '}';
}

class FirmwareProgress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fleet_ = std::make_unique<SimulatorProcess>(kFleet, 3);
        image_ = "/tmp/ov_cli_progress_" + std::to_string(::getpid()) + ".bin";
        std::ofstream(image_, std::ios::binary) << std::string(kImageSize, '\x33');
    }
    static void TearDownTestSuite() {
        fleet_.reset();
        std::remove(image_.c_str());
    }
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static std::vector<std::string> update_args(const char *serial) {
        return {OV_CLIENT_PATH, "--mdns-timeout", kScanMs, "device", "update-firmware", serial, image_};
    }

    static std::unique_ptr<SimulatorProcess> fleet_;
    static std::string image_;
};

std::unique_ptr<SimulatorProcess> FirmwareProgress::fleet_;
std::string FirmwareProgress::image_;

// The bar's lines at the start of a log, then whatever else it holds.
std::pair<std::vector<Line>, std::string> split_log(const std::string &err) {
    static const std::regex kBar(R"(  \[\d\d:\d\d:\d\d\] (.*) \[[#>-]*\] (.+)/9\.77 KiB \(\d+\.\ds\))");
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string text = err.substr(start, end - start);
        std::smatch match;
        if (!std::regex_match(text, match, kBar)) break;
        lines.push_back({match[1], match[2]});
    }
    return {lines, err.substr(start)};
}

TEST_F(FirmwareProgress, LogGetsAStartLineALinePerTenthAndTheEnd) {
    const std::vector<Line> uploaded = {
        {kUploading, "0 B"},      {kUploading, "1000 B"},   {kUploading, "1.95 KiB"},
        {kUploading, "2.93 KiB"}, {kUploading, "3.91 KiB"}, {kUploading, "4.88 KiB"},
        {kUploading, "5.86 KiB"}, {kUploading, "6.84 KiB"}, {kUploading, "7.81 KiB"},
        {kUploading, "8.79 KiB"}, {kUploading, "9.77 KiB"},
    };
    const struct {
        const char *serial;
        std::vector<Line> lines;
        std::string after;  // what follows the bar on standard error
        int status;
    } cases[] = {
        {"3000001",
         [&] {
             auto lines = uploaded;
             lines.push_back({kFinalizing, "9.77 KiB"});
             lines.push_back({"Successfully updated firmware", "9.77 KiB"});
             return lines;
         }(),
         "", 0},
        // The rejected chunk is not counted: the bar ends on the 3000 bytes
        // the device took, under the failure's message.
        {"3000002",
         {{kUploading, "0 B"}, {kUploading, "1000 B"}, {kUploading, "1.95 KiB"},
          {kUploading, "2.93 KiB"}, {kFinalizing, "2.93 KiB"},
          {"Failed during transfer, update aborted", "2.93 KiB"}},
         "An error occurred: Failed operation on device\nError: UnsuccessfulExecution\n", 1},
        // No finish: the last line stays the last state, at 2000 bytes.
        {"3000003",
         {{kUploading, "0 B"}, {kUploading, "1000 B"}, {kUploading, "1.95 KiB"}},
         "An error occurred: Failed to read from a TCP stream with error: Failed to read packet "
         "header\nError: UnsuccessfulExecution\n",
         1},
    };
    for (const auto &c : cases) {
        const Outcome o = run_process(update_args(c.serial));
        const auto [lines, after] = split_log(o.err);
        EXPECT_EQ(lines, c.lines) << c.serial << ":\n" << o.err;
        EXPECT_EQ(after, c.after) << c.serial;
        EXPECT_EQ(o.out, "") << c.serial;
        EXPECT_EQ(o.status, c.status) << c.serial;
    }
}

TEST_F(FirmwareProgress, TerminalRowsLeaveTheLastColumnFreeAndEndOnTheBytesAcknowledged) {
    const struct {
        const char *serial;
        std::string last_row;  // found in the last bar row on a wide terminal
    } cases[] = {
        {"3000001", "] Successfully updated firmware ["},
        {"3000002", "] 2.93 KiB/9.77 KiB ("},
        // Even when the connection drops between two redraws.
        {"3000003", "] 1.95 KiB/9.77 KiB ("},
    };
    for (const auto &c : cases) {
        for (unsigned short width : {12, 40, 100}) {
            PtyProcess p(update_args(c.serial), width);
            const int status = p.wait_exit(std::chrono::seconds(20));
            EXPECT_EQ(status, c.serial == std::string("3000001") ? 0 : 1) << c.serial;
            std::vector<std::string> bars;
            for (const std::string &row : drawn_rows(p.output()))
                if (row.starts_with("\x1b[36m")) bars.push_back(row);
            ASSERT_FALSE(bars.empty()) << c.serial << " at " << width << ":\n" << p.output();
            for (const std::string &row : bars)
                EXPECT_EQ(shown_columns(row), width - 1u) << c.serial << " at " << width << ": " << row;
            if (width == 100) {
                EXPECT_NE(bars.back().find(c.last_row), std::string::npos) << c.serial << ": " << bars.back();
            }
        }
    }
}

// The terminals the displays are checked on, narrow to wide, and what the
// child sees there: a terminal that takes escapes, colours left on.
constexpr std::array<unsigned short, 4> kWidths{40, 60, 80, 200};
const std::vector<std::string> kColourTerminal{"TERM=xterm", "NO_COLOR"};

std::string plain(const std::string &row) {
    static const std::regex kEscape("\x1b\\[[0-9;]*[A-Za-z]");
    return std::regex_replace(row, kEscape, "");
}

// However narrow the terminal, every row keeps the device, the percentage
// and the bytes; the message and the bar go first. The last row tells the
// mean rate and the total time.
TEST_F(FirmwareProgress, OnEveryWidthTheNumbersStayAndTheEndShowsRateAndTime) {
    // The numbers of a row: the whole line's, or the short form's.
    const std::regex kNumbers(R"((\] [0-9.]+ (B|KiB)/9\.77 KiB \()|( 3000001 \d+% [0-9.]+[BK]/9\.8K ))");
    const struct {
        unsigned short width;
        std::string last_row;  // the whole last row, plain
    } cases[] = {
        {40, R"(  3000001 100% 9\.8K/9\.8K [0-9.]+[BKMG]/s in \d+s *)"},
        {60, R"(  3000001 100% 9\.8K/9\.8K [0-9.]+[BKMG]/s in \d+s *)"},
        {80, R"(  3000001 100% 9\.8K/9\.8K [0-9.]+[BKMG]/s in \d+s Successfully updated firmware *)"},
        {200, R"(  \[\d\d:\d\d:\d\d\] Successfully updated firmware \[#+\] 9\.77 KiB/9\.77 KiB )"
              R"(\([0-9.]+ (B|KiB|MiB)/s in \d+\.\ds\))"},
    };
    for (const auto &c : cases) {
        PtyProcess p(update_args("3000001"), c.width, 24, kColourTerminal);
        EXPECT_EQ(p.wait_exit(std::chrono::seconds(20)), 0) << c.width;
        std::vector<std::string> bars;
        for (const std::string &row : drawn_rows(p.output()))
            if (row.starts_with("\x1b[36m")) bars.push_back(plain(row));
        ASSERT_FALSE(bars.empty()) << c.width << ":\n" << p.output();
        for (const std::string &row : bars) {
            EXPECT_EQ(shown_columns(row), c.width - 1u) << c.width << ": " << row;
            EXPECT_TRUE(std::regex_search(row, kNumbers)) << c.width << ": " << row;
        }
        EXPECT_TRUE(std::regex_match(bars.back(), std::regex(c.last_row))) << c.width << ": " << bars.back();
    }
}

// NO_COLOR keeps the redrawn line without colours; TERM=dumb, a terminal
// that cannot move the cursor, gets the lines a log gets.
TEST_F(FirmwareProgress, NoColorAndDumbTerminals) {
    PtyProcess colourless(update_args("3000001"), 80, 24, {"TERM=xterm", "NO_COLOR=1"});
    EXPECT_EQ(colourless.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(colourless.output().find("\x1b[3"), std::string::npos) << colourless.output();
    EXPECT_NE(colourless.output().find("\r  3000001 100% "), std::string::npos) << colourless.output();

    PtyProcess dumb(update_args("3000001"), 80, 24, {"TERM=dumb", "NO_COLOR"});
    EXPECT_EQ(dumb.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(dumb.output().find('\x1b'), std::string::npos) << dumb.output();
    // The terminal turns each line end into "\r\n".
    std::string log = dumb.output();
    for (std::size_t at; (at = log.find("\r\n")) != std::string::npos;) log.erase(at, 1);
    const auto [lines, after] = split_log(log);
    ASSERT_FALSE(lines.empty()) << dumb.output();
    EXPECT_EQ(lines.back(), (Line{"Successfully updated firmware", "9.77 KiB"}));
    EXPECT_EQ(after, "");
}

// Eight devices updated at once, each chunk answered after 150 ms, on a
// terminal of six rows.
class FleetProgress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string devices;
        for (int i = 0; i < 8; ++i)
            devices += std::string(i ? "," : "") + R"({"serial_number": )" + std::to_string(5000000 + i) +
                       R"(, "faults": [{"command": 51, "kind": "delay", "value": 150}]})";
        fleet_ = std::make_unique<SimulatorProcess>(
            R"({"defaults": {"chunk_size": 1000, "announce": {"enabled": false}}, "devices": [)" + devices + "]}", 8);
        image_ = "/tmp/ov_cli_fleet_progress_" + std::to_string(::getpid()) + ".bin";
        std::ofstream(image_, std::ios::binary) << std::string(3000, '\x44');
    }
    static void TearDownTestSuite() {
        fleet_.reset();
        std::remove(image_.c_str());
    }
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static std::unique_ptr<SimulatorProcess> fleet_;
    static std::string image_;
};

std::unique_ptr<SimulatorProcess> FleetProgress::fleet_;
std::string FleetProgress::image_;

// While running, the drawing never is taller than the terminal (less the
// cursor's row), so each redraw replaces the last instead of leaving copies
// in the scrollback; the devices that do not fit are counted. At the end
// every device shows with its rate and time.
TEST_F(FleetProgress, TheDrawingKeepsToTheTerminalsRows) {
    constexpr unsigned short kRows = 6;
    const std::regex kCursorUp("\x1b\\[(\\d+)A");
    for (const unsigned short width : kWidths) {
        std::vector<std::string> args{OV_CLIENT_PATH};
        for (const std::string &line : fleet_->lines()) args.insert(args.end(), {"--address", line.substr(0, line.find(' '))});
        args.insert(args.end(), {"device", "update-firmware", "--all", "--parallel", "8", image_});
        PtyProcess p(args, width, kRows, kColourTerminal);
        EXPECT_EQ(p.wait_exit(std::chrono::seconds(20)), 0) << width << ":\n" << p.output();
        const std::string &shown = p.output();
        for (auto it = std::sregex_iterator(shown.begin(), shown.end(), kCursorUp); it != std::sregex_iterator(); ++it)
            EXPECT_LE(std::stoul((*it)[1]), kRows - 1u) << width;
        EXPECT_NE(shown.find("... and 5 more running"), std::string::npos) << width << ":\n" << shown;
        for (const std::string &row : drawn_rows(shown))
            EXPECT_LT(shown_columns(row), width) << width << ": " << row;
        for (int i = 0; i < 8; ++i) {
            const std::regex done("✔ .*" + std::to_string(5000000 + i) + ".*/s in ");
            EXPECT_TRUE(std::regex_search(shown, done)) << width << ": " << 5000000 + i << "\n" << shown;
        }
    }
}

}  // namespace
}  // namespace ov_cli_test
