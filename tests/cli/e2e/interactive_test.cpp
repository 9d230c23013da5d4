// The interactive session fed through a pipe and driven on a terminal:
// line errors, quoting, help, quit, Ctrl-C, Ctrl-D, vi bindings and Tab,
// and on a terminal without libedit.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include "cli_paths.hpp"

namespace ov_cli_test {
namespace {

using namespace std::chrono_literals;

Outcome session(std::string_view input) {
    return ov_client_scan({"interactive"}, input);
}

TEST(InteractivePiped, LineErrorsAreReportedAndTheSessionGoesOn) {
    const Outcome o = session(
        "device get-name 9999999\n"
        "device get-name 0 --index\n"
        "interface get-nickname 1 0\n"
        "interface get-nickname --index 2 0\n"
        "device set-nickname 1 \"unclosed\n"
        "device set-nickname 1 trailing\\\n"
        "interface set-eth-config 1 0 100 'foo bar'\n"
        "interface set-eth-config 1 0 \"a\\\"b\"\n"
        "interface set-eth-config 1 0 gr\xc3\xbc\xc3\x9f\xc3\xa9 10\n"
        "list-devices # a comment 'with an unclosed quote\n"
        "# nothing but a comment\n"
        "device get-name 0042 --index\n"
        "rescan-devices --mdns-timeout 100 --tcp-timeout 200\n"
        "list-devices\n"
        "quit\n"
        "device get-name 1\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 0);
    const std::string expected_before_help =
        "Unable to find device with serial number 9999999\n"
        "Device index 0 is out of range\n"
        "Unable to find device with serial number 1\n"
        "Device index 2 is out of range\n"
        "Encountered an error: ArgsConversionError(\"Failed to parse input\")\n"
        "Encountered an error: ArgsConversionError(\"Failed to parse input\")\n"
        "Failed to parse ethernet config \"[\"100\", \"foo bar\"]\"\n"
        "Failed to parse ethernet config \"[\"a\\\"b\"]\"\n"
        "Failed to parse ethernet config \"[\"gr\xc3\xbc\xc3\x9f\xc3\xa9\", \"10\"]\"\n";
    ASSERT_EQ(o.err.substr(0, expected_before_help.size()), expected_before_help);
    // The comment-only line has no command: the session's help, then on.
    const std::string rest = o.err.substr(expected_before_help.size());
    EXPECT_NE(rest.find("Usage:"), std::string::npos);
    EXPECT_NE(rest.find("rescan-devices"), std::string::npos);
    EXPECT_NE(rest.find("Does a fresh scan for Nembra devices"), std::string::npos);
    EXPECT_NE(rest.find("Exits the application"), std::string::npos);
    const std::string tail = "Device index 42 is out of range\n";
    ASSERT_GE(rest.size(), tail.size());
    EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
}

TEST(InteractivePiped, HelpVersionAndParseErrors) {
    const Outcome help = session("--help\nhelp rescan-devices\n-V\n");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Exits the application"), std::string::npos);
    EXPECT_NE(help.out.find("MDNS_TIMEOUT"), std::string::npos);
    EXPECT_NE(help.out.find("ov_client 0.2.1\n"), std::string::npos);
    // Top-level options and `interactive` do not exist inside a session.
    EXPECT_EQ(help.out.find("--verbose"), std::string::npos);
    EXPECT_EQ(help.out.find("Launches an interactive session"), std::string::npos);

    const Outcome errors = session(
        "interactive\n--verbose list-devices\nrescan-devices --mdns-timeout -1\n"
        "interface send-tc10-command 1 0 sleep\n\n   \n");
    EXPECT_EQ(errors.status, 0);
    EXPECT_EQ(errors.out, "");
    for (const char *text : {"interactive", "--verbose", "-1", "sleep"})
        EXPECT_NE(errors.err.find(text), std::string::npos) << text;
    // Two blank lines: the help twice.
    const std::size_t first = errors.err.find("Usage:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(errors.err.find("Usage:", first + 1), std::string::npos);
    EXPECT_EQ(errors.err.find("Encountered"), std::string::npos);
}

// The session's own --mdns-timeout is for its first scan; a rescan without
// one browses for the client's default second.
TEST(InteractivePiped, RescanWithoutATimeBrowsesForTheDefaultSecond) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = ov_client({"--mdns-timeout", "50", "interactive"}, "rescan-devices\nquit\n");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_GE(elapsed, 1050ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(InteractivePiped, EndOfInputEndsTheSessionQuietly) {
    for (std::string_view input : {"", "list-devices\n", "list-devices"}) {
        const Outcome o = session(input);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
}

std::vector<std::string> interactive_args(bool vi) {
    std::vector<std::string> args{OV_CLIENT_PATH, "--mdns-timeout", kScanMs, "interactive"};
    if (vi) args.push_back("--vi");
    return args;
}

TEST(InteractiveTerminal, CtrlCAndCtrlDEndTheSessionWithStatusZero) {
    // Ctrl-C in the middle of a line, Ctrl-D on an empty one.
    for (std::string_view typed : {"device get-na\x03", "\x04"}) {
        for (bool vi : {false, true}) {
            PtyProcess p(interactive_args(vi));
            ASSERT_TRUE(p.wait_for_editor("$ "));
            p.send(typed);
            EXPECT_EQ(p.wait_exit(), 0) << p.output();
            EXPECT_EQ(p.output().find("rror"), std::string::npos) << p.output();
        }
    }
}

TEST(InteractiveTerminal, TheSessionEndsOnANewLine) {
    for (std::string_view typed : {"device get-na\x03", "\x03", "\x04"}) {
        for (bool vi : {false, true}) {
            PtyProcess p(interactive_args(vi));
            ASSERT_TRUE(p.wait_for_editor("$ "));
            p.send(typed);
            ASSERT_EQ(p.wait_exit(), 0) << p.output();
            // The shell's next prompt starts at the beginning of a line.
            const std::string after_prompt = p.output().substr(p.output().rfind("$ "));
            EXPECT_TRUE(after_prompt.ends_with("\n")) << after_prompt;
        }
    }
}

// Each line below only parses, or reaches device selection, when Tab
// completed its words: the error names the device the whole line selects.
TEST(InteractiveTerminal, TabCompletesCommandsOptionsAndWords) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"dev\tget-na\t9999999\r", "Unable to find device with serial number 9999999\r\n$ "},
        {"device get-nam\t--in\t9999996\r", "Device index 9999996 is out of range\r\n$ "},
        {"inter\tsend-tc\t1 0 SL\t\r", "Unable to find device with serial number 1\r\n$ "},
        {"interface set-eth-config 2 0 100 lea\tan\t\r",
         "Unable to find device with serial number 2\r\n$ "},
    };
    for (bool vi : {false, true}) {
        PtyProcess p(interactive_args(vi));
        ASSERT_TRUE(p.wait_for_editor("$ "));
        for (const auto &[typed, answer] : cases) {
            p.send(typed);
            ASSERT_TRUE(p.wait_for_editor(answer)) << p.output();
        }
        // Candidates that share no more than what is typed are listed.
        p.send("interface get-e\t");
        ASSERT_TRUE(p.wait_for("th-")) << p.output();
        p.send("\t");
        ASSERT_TRUE(p.wait_for("get-eth-status  get-eth-config")) << p.output();
        p.send("\x03");
        EXPECT_EQ(p.wait_exit(), 0);
    }
}

TEST(InteractiveTerminal, EmacsBindingsEditAndRecallTheLine) {
    PtyProcess p(interactive_args(false));
    ASSERT_TRUE(p.wait_for_editor("$ "));
    // Type with a stray character, remove it with Ctrl-B Ctrl-D, run.
    p.send("device get-name 9999997X1\x02\x02\x04\r");
    ASSERT_TRUE(p.wait_for_editor("Unable to find device with serial number 99999971\r\n$ "))
        << p.output();
    // Up-arrow recalls the line; edit its end and run again.
    p.send(
        "\x1b[A\x08"
        "2\r");
    ASSERT_TRUE(p.wait_for_editor("Unable to find device with serial number 99999972\r\n$ "))
        << p.output();
    p.send("quit\r");
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(InteractiveTerminal, TypedTextIsTakenAsTypedOrRefusedWhole) {
    PtyProcess p(interactive_args(false));
    ASSERT_TRUE(p.wait_for_editor("$ "));
    p.send("interface set-eth-config 1 0 gr\xc3\xbc\xc3\x9f\r");
    ASSERT_TRUE(p.wait_for_editor(
        "Failed to parse ethernet config \"[\"gr\xc3\xbc\xc3\x9f\"]\"\r\n$ "))
        << p.output();
    // A byte that is no UTF-8 at all, then a sequence cut short.
    p.send("device set-nickname 1 a\xff\xc3z\r");
    ASSERT_TRUE(p.wait_for_editor("invalid UTF-8 was detected\r\n")) << p.output();
    EXPECT_EQ(p.output().find("Unable to find device"), std::string::npos) << p.output();
    // Recalled, the line still holds those bytes, one character each.
    p.send("\x1b[A\x08\x08\x08\x08z\r");
    ASSERT_TRUE(p.wait_for_editor("Unable to find device with serial number 1\r\n$ "))
        << p.output();
    p.send("quit\r");
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(InteractiveTerminal, ViBindings) {
    PtyProcess p(interactive_args(true));
    ASSERT_TRUE(p.wait_for_editor("$ "));
    // Insert mode, ESC to command mode, x deletes the stray character.
    p.send("device get-name 9999998X");
    ASSERT_TRUE(p.wait_for("9999998X"));
    p.send("\x1b");
    p.send("x\r");
    ASSERT_TRUE(p.wait_for_editor("Unable to find device with serial number 9999998\r\n$ "))
        << p.output();
    p.send("\x03");
    EXPECT_EQ(p.wait_exit(), 0);
}

// Where the loader finds libedit, which the session opens itself.
std::string libedit_path() {
    void *library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return {};
    link_map *map = nullptr;
    std::string path;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0) path = map->l_name;
    dlclose(library);
    return path;
}

// A terminal session on a system without libedit reads plain lines: it runs
// them, reports their errors and ends at Ctrl-D, as a piped session does.
TEST(InteractiveTerminal, WithoutLibeditLinesAreReadPlain) {
    const std::string library = libedit_path();
    ASSERT_FALSE(library.empty());
    // The library hidden behind an empty file, in a mount namespace of the
    // session's own.
    std::vector<std::string> args{"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                  "mount --bind /dev/null \"$0\" && exec \"$@\"", library};
    for (std::string &arg : interactive_args(false)) args.push_back(std::move(arg));
    PtyProcess p(args);
    // The terminal keeps what is typed until the session reads it.
    p.send("device get-name 9999997\n");
    ASSERT_TRUE(p.wait_for("Unable to find device with serial number 9999997\r\n")) << p.output();
    p.send("\x04");
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

}  // namespace
}  // namespace ov_cli_test
