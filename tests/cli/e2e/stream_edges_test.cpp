// The program at the edges of its standard streams: results that cannot be
// written, and session input that is unreadable, odd or endless.
#include <gtest/gtest.h>

#include <memory>

#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Args = std::vector<std::string>;

// One device, serial 1234567, named "Box" with nickname "lab"; the device tests expect exactly
// these texts back, so a change here must reach their expected outputs.
constexpr const char *kFleet = R"({
  "devices": [
    {"name": "Box", "nickname": "lab", "ean": "4012345678901", "serial_number": 1234567,
     "interfaces": [{}]}
  ]
})";

// /dev/full fails every write with ENOSPC; the whole standard error is compared, so the client's
// wording must match byte for byte.
constexpr const char *kDiskFull = "Failed to write to standard output: No space left on device\n";
// A stream closed before the program starts fails writes with EBADF.
constexpr const char *kClosed = "Failed to write to standard output: Bad file descriptor\n";

// Puts the client path first as argv[0]; in and out pick the redirections, and limit, 30 seconds
// unless given, bounds the run.
Outcome run(Args args, std::string_view input, const Redirect &in, const Redirect &out,
            std::chrono::milliseconds limit = 30s) {
    args.insert(args.begin(), OV_CLIENT_PATH);
    return run_process(args, input, limit, in, out);
}

struct OutputCase {
    Args args;
    std::string input;
    Redirect out;
    std::string err;
    int status;
};

void expect_output_cases(const std::vector<OutputCase> &cases) {
    for (const OutputCase &c : cases) {
        const Outcome o = run(c.args, c.input, {}, c.out);
        // Reads like a shell line, such as "> /dev/full --version ", so a failed expectation names
        // its case; EXPECT lets the remaining cases still run.
        std::string shown = c.out.kind == Redirect::Kind::Closed ? ">&- " : "> " + c.out.path + " ";
        for (const std::string &a : c.args) shown += a + " ";
        EXPECT_EQ(o.err, c.err) << shown;
        EXPECT_EQ(o.status, c.status) << shown;
    }
}

const Redirect kFull = Redirect::file("/dev/full");
const Redirect kNoOutput = Redirect::closed();

// list-devices is expected to find no device here, so it and a session ended by quit write nothing
// and must end with status 0 and no error into either stream.
TEST(StreamEdges, OutputThatCannotBeWrittenFailsWhenThereWasOutput) {
    const Args interactive{"--mdns-timeout", kScanMs, "interactive"};
    expect_output_cases({
        {{"--version"}, "", kFull, kDiskFull, 1},
        {{"--help"}, "", kFull, kDiskFull, 1},
        {{"device", "--help"}, "", kNoOutput, kClosed, 1},
        {interactive, "help\n", kFull, kDiskFull, 1},
        // Nothing to write: nothing lost.
        {{"--mdns-timeout", kScanMs, "list-devices"}, "", kFull, "", 0},
        {{"--mdns-timeout", kScanMs, "list-devices"}, "", kNoOutput, "", 0},
        {interactive, "quit\n", kNoOutput, "", 0},
    });
}

std::string read_error(const std::string &details) {
    return "An error occurred trying to read line from stdin, aborting\nError details: " +
           details + "\n";
}

// Standard input as the directory "/" fails the read with EISDIR, a closed one with EBADF; the
// session then ends with status 1 and no output.
TEST(StreamEdges, SessionInputThatCannotBeReadIsAReadError) {
    const std::pair<Redirect, std::string> cases[] = {
        {Redirect::file("/"), read_error("Is a directory (errno 21)")},
        {Redirect::closed(), read_error("Bad file descriptor (errno 9)")},
    };
    for (const auto &[in, err] : cases) {
        const Outcome o = run({"--mdns-timeout", kScanMs, "interactive"}, "", in, {});
        EXPECT_EQ(o.out, "") << in.path;
        EXPECT_EQ(o.err, err) << in.path;
        EXPECT_EQ(o.status, 1) << in.path;
    }
}

// Printed once per refused line; the session goes on after it, so the over-long case below expects
// it twice.
constexpr const char *kTooLong =
    "Encountered an error: IoStreamError(\"Input line longer than 65536 bytes\")\n";

// `bytes` zero bytes piped into a session. Through a shell the peak memory
// reported is the program's own, not this test's that a fork shares.
Outcome zeros_into_session(const char *bytes, std::chrono::milliseconds limit) {
    // The client path is $0, expanded inside double quotes rather than pasted into the script;
    // head -c "50M" sends 50 MiB of zero bytes and no newline, "0" sends nothing.
    return run_process({"/bin/sh", "-c",
                        std::string("head -c ") + bytes +
                            " /dev/zero | \"$0\" --mdns-timeout " + kScanMs + " interactive",
                        OV_CLIENT_PATH},
                       "", limit);
}

TEST(StreamEdges, EndlessLineIsRefusedInBoundedTimeAndMemory) {
    // The empty run measures the shell's and client's own peak memory, so the difference is what
    // the long line cost; 16 * 1024 KiB is 16 MiB, under a third of it. The line is refused once
    // and the session ends normally at end of input.
    const Outcome baseline = zeros_into_session("0", 10s);
    const Outcome o = zeros_into_session("50M", 10s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kTooLong);
    // Holding the line would take 50 MiB.
    EXPECT_LT(o.max_rss_kib - baseline.max_rss_kib, 16 * 1024);
}

// One simulator for the whole suite, started before its first test and destroyed after its last;
// SetUp checks it in each test so a failed start is reported by name, not as client timeouts.
class StreamEdgesWithDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fleet_ = std::make_unique<SimulatorProcess>(kFleet, 1); }
    static void TearDownTestSuite() { fleet_.reset(); }
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static std::unique_ptr<SimulatorProcess> fleet_;
};

std::unique_ptr<SimulatorProcess> StreamEdgesWithDevice::fleet_;

// With a device found every command has output, so losing it fails the run; in the session the
// name written before quit is enough.
TEST_F(StreamEdgesWithDevice, LostResultsFailTheCommand) {
    const Args get_info{"--mdns-timeout", kScanMs, "device", "get-info", "1234567"};
    const Args list{"--mdns-timeout", kScanMs, "list-devices"};
    const Args interactive{"--mdns-timeout", kScanMs, "interactive"};
    expect_output_cases({
        {get_info, "", kFull, kDiskFull, 1},
        {list, "", kFull, kDiskFull, 1},
        {list, "", kNoOutput, kClosed, 1},
        {interactive, "device get-name 1234567\nquit\n", kFull, kDiskFull, 1},
        {interactive, "list-devices\n", kNoOutput, kClosed, 1},
    });
}

struct SessionCase {
    const char *what;
    std::string input;
    std::string out;
    std::string err;
};

TEST_F(StreamEdgesWithDevice, SessionLinesAreTakenExactlyAsSent) {
    // "device get-name 1234567" is 23 bytes, so this line is exactly 65536 bytes, the longest
    // taken; trailing spaces leave the command unchanged.
    const std::string longest_line = "device get-name 1234567" + std::string(65536 - 23, ' ');
    // Last case traced: 65537 x's are refused, the 65536-byte line ended by CR LF prints "Box",
    // the same line plus "x" is refused, and the unterminated last line prints "Box". The s suffix
    // keeps the NUL inside the string, and "ab\xff" "cd" is split so cd is not read into the hex
    // escape; both non-UTF-8 lines are refused, even the quoted one, leaving the nickname "lab".
    const SessionCase cases[] = {
        {"NUL byte",
         "device set-nickname 1234567 'a\0b'\ndevice get-nickname 1234567\n"s,
         "lab\n",
         "Encountered an error: ApiError(Utf8Error(\"Failed to encode a\\0b as utf-8 "
         "cstring\"))\n"},
        {"not UTF-8",
         "device set-nickname 1234567 ab\xff"
         "cd\ndevice set-nickname 1234567 '\xc3' # \xc3\xa9\n"
         "device get-nickname 1234567\n",
         "lab\n",
         "invalid UTF-8 was detected\nRun with --help for more information.\n"
         "invalid UTF-8 was detected\nRun with --help for more information.\n"},
        {"CR LF", "device get-nickname 1234567\r\ndevice get-name 1234567\r\n", "lab\nBox\n", ""},
        {"over-long line, then good lines",
         std::string(65537, 'x') + "\n" + longest_line + "\r\n" + longest_line + "x\n" +
             longest_line,
         "Box\nBox\n", kTooLong + std::string(kTooLong)},
    };
    // Each case is a new session; errors in its lines leave status 0.
    for (const SessionCase &c : cases) {
        const Outcome o = run({"--mdns-timeout", kScanMs, "interactive"}, c.input, {}, {});
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(o.status, 0) << c.what;
    }
}

// A device whose texts would set the window title, clear the screen through
// a C1 control and forge a second device line: in text output each control
// character shows as an escape, in JSON as JSON escapes it.
TEST(StreamEdges, DeviceTextsCannotDriveTheTerminal) {
    // The simulator's JSON parser turns these escapes into raw ESC, BEL, newline, U+009B, CR, tab
    // and DEL.
    SimulatorProcess fleet(R"({"devices": [
        {"name": "Box\u001b]0;owned\u0007\n- 1 [S/N:0000002] Fake", "nickname": "\u009b2J",
         "serial_number": 1, "firmware_version": "1.0\r", "interfaces": [{"nickname": "up\tlink\u007f"}]}]})",
                           1);
    ASSERT_TRUE(fleet.ready()) << "the simulator did not start";
    // Text output shows ESC, BEL and newline as \x1b, \x07 and \n, so the forged device entry
    // stays on the real name's line.
    const std::string name = "Box\\x1b]0;owned\\x07\\n- 1 [S/N:0000002] Fake";
    const struct {
        Args args;
        std::string out;
    } cases[] = {
        {{"list-devices"}, "- 0 [S/N:0000001] " + name + " (\\x9b2J)\n"},
        {{"device", "get-name", "1"}, name + "\n"},
        {{"device", "get-nickname", "1"}, "\\x9b2J\n"},
        {{"interface", "get-nickname", "1", "0"}, "up\\tlink\\x7f\n"},
        {{"--json", "device", "get-name", "1"},
         "{\"name\":\"Box\\u001b]0;owned\\u0007\\n- 1 [S/N:0000002] Fake\",\"schema_version\":1}\n"},
    };
    for (const auto &c : cases) {
        const Outcome o = ov_client_scan(c.args);
        EXPECT_EQ(o.out, c.out) << c.args.back();
        EXPECT_EQ(o.status, 0) << o.err;
    }
    // get-info prints more than these rows, so only the Device and Firmware version rows are
    // looked for, with their right-aligned labels.
    const Outcome info = ov_client_scan({"device", "get-info", "1"});
    EXPECT_NE(info.out.find("            Device: " + name + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  Firmware version: 1.0\\r\n"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace ov_cli_test
