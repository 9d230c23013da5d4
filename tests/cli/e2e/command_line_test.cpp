// The command line as users type it: help, version, bad values and misplaced
// options. None of these may scan, so they need no devices.
#include <gtest/gtest.h>

#include "cli_paths.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;

// Every form of help, at each level and after global options, exits 0 with nothing on standard
// error and its usage on standard output.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    const Args cases[] = {
        {"--help"},
        {"-h"},
        {"help"},
        {"help", "device"},
        {"help", "interface", "send-tc10-command"},
        {"device", "--help"},
        {"device", "help", "get-info"},
        {"device", "get-name", "-h"},
        {"interface", "-h"},
        {"interface", "set-eth-config", "--help"},
        {"interactive", "--help"},
        {"list-devices", "--help"},
        {"--mdns-timeout", "5", "device", "update-firmware", "--help"},
    };
    for (const Args &args : cases) {
        const Outcome o = ov_client(args);
        // The last argument labels a failing case.
        EXPECT_EQ(o.status, 0) << args.back();
        EXPECT_EQ(o.err, "") << args.back();
        EXPECT_NE(o.out.find("Usage:"), std::string::npos) << args.back();
    }
    // A group's help lists its commands, and a command's help lists its options.
    EXPECT_NE(ov_client({"help", "device"}).out.find("get-status"), std::string::npos);
    EXPECT_NE(ov_client({"device", "help", "get-info"}).out.find("--index"), std::string::npos);

    for (const char *flag : {"-V", "--version"}) {
        const Outcome o = ov_client({flag});
        // The version text is compared whole, trailing newline included.
        EXPECT_EQ(o.out, "ov_client 0.2.1\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
}

// Each argument's placeholder and help sentence must appear verbatim in the help of its level.
TEST(CommandLine, HelpTextsNameEveryArgument) {
    const Outcome top = ov_client({"--help"});
    for (const char *text :
         {"--mdns-timeout", "MDNS_TIMEOUT",
          "Adjusts the MDNS scan timeout in milliseconds (shorter timeout means faster device "
          "scan)",
          "--tcp-timeout", "TCP_TIMEOUT", "Adjusts the TCP stream timeout in milliseconds",
          "--verbose", "Prints verbose output", "list-devices",
          "Lists all connected Nembra devices", "Operations on the Nembra devices",
          "Operations on the individual ethernet interfaces", "Launches an interactive session"})
        EXPECT_NE(top.out.find(text), std::string::npos) << text;

    const Outcome tc10 = ov_client({"interface", "send-tc10-command", "--help"});
    // The choices of COMMAND appear in braces, in this exact spelling and order.
    for (const char *text : {"DEVICE", "--index", "INTERFACE", "Interface to operate on", "COMMAND",
                             "{WAKE,SLEEP}", "Command to send",
                             "The device to operate on, generally its serial number, but can be "
                             "index based if used with the --index flag",
                             "Treats the device as an index instead of serial number"})
        EXPECT_NE(tc10.out.find(text), std::string::npos) << text;

    const Outcome firmware = ov_client({"device", "update-firmware", "--help"});
    for (const char *text : {"FIRMWARE_PATH", "Path to the firmware file", "--no-progress",
                             "Skips the progress bar during update"})
        EXPECT_NE(firmware.out.find(text), std::string::npos) << text;

    const Outcome device = ov_client({"device", "--help"});
    const std::size_t info = device.out.find("get-info");
    const std::size_t status = device.out.find("get-status");
    // find returns npos for a missing name, which is greater than every position; only get-info is
    // asserted present, and the comparisons then require get-name, get-info, identify, get-status
    // and update-firmware in that order.
    ASSERT_NE(info, std::string::npos);
    EXPECT_LT(device.out.find("get-name"), info);
    EXPECT_LT(info, device.out.find("identify"));
    EXPECT_LT(device.out.find("identify"), status);
    EXPECT_LT(status, device.out.find("update-firmware"));
    EXPECT_NE(device.out.find("Print device status (status of each of its interfaces)"),
              std::string::npos);
}

// A level given no command exits 2 with its help on standard error and nothing on standard output;
// the empty argument list is the top level, and --verbose before device still shows the device
// level.
TEST(CommandLine, LevelWithoutArgumentsPrintsItsHelpOnStandardError) {
    const std::pair<Args, const char *> cases[] = {
        {{}, "Launches an interactive session"},
        {{"device"}, "Print various bits of information"},
        {{"interface"}, "get-supported-eth-configs"},
        {{"--verbose", "device"}, "Print various bits of information"},
    };
    for (const auto &[args, text] : cases) {
        const Outcome o = ov_client(args);
        EXPECT_EQ(o.status, 2) << text;
        EXPECT_EQ(o.out, "") << text;
        EXPECT_NE(o.err.find("Usage:"), std::string::npos) << text;
        EXPECT_NE(o.err.find(text), std::string::npos) << text;
    }
}

// Every usage error exits 2, prints nothing on standard output, and names the offending text or
// the missing placeholder on standard error.
TEST(CommandLine, ErrorsGoToStandardErrorWithStatusTwo) {
    // As the cases show, timeouts take plain decimal only (no sign, hex or empty text) and
    // 18446744073709551616, one past the largest 64-bit value, is refused; global options belong
    // before the subcommand; TC10 commands are case-sensitive; a nickname must be valid UTF-8.
    const std::pair<Args, const char *> cases[] = {
        {{"--verbose"}, "subcommand"},
        {{"--mdns-timeout", "10"}, "subcommand"},
        {{"--mdns-timeout", "abc", "list-devices"}, "abc"},
        {{"--mdns-timeout", "-1", "list-devices"}, "-1"},
        {{"--mdns-timeout", "18446744073709551616", "list-devices"}, "18446744073709551616"},
        {{"--tcp-timeout", "+5", "list-devices"}, "+5"},
        {{"--tcp-timeout", "0x10", "list-devices"}, "0x10"},
        {{"--tcp-timeout", "", "list-devices"}, "--tcp-timeout"},
        {{"--mdns-timeout", "list-devices"}, "list-devices"},
        {{"list-devices", "--mdns-timeout", "5"}, "--mdns-timeout"},
        {{"list-devices", "--verbose"}, "--verbose"},
        {{"device", "--tcp-timeout", "5", "get-name", "1"}, "--tcp-timeout"},
        {{"list-devices", "extra"}, "extra"},
        {{"frobnicate"}, "frobnicate"},
        {{"--frob", "list-devices"}, "--frob"},
        {{"-v", "list-devices"}, "-v"},
        {{"device", "frob", "1"}, "frob"},
        {{"device", "get-name"}, "DEVICE"},
        {{"device", "get-name", "-1"}, "-1"},
        {{"device", "get-name", "1x"}, "1x"},
        {{"device", "get-name", "1", "2"}, "2"},
        {{"device", "get-name", "--Index", "1"}, "--Index"},
        {{"device", "set-nickname", "1"}, "NEW_NICKNAME"},
        {{"device", "set-nickname", "1", "\xff\xfe"}, "UTF-8"},
        {{"device", "update-firmware", "1"}, "FIRMWARE_PATH"},
        {{"device", "get-info", "--no-progress", "1"}, "--no-progress"},
        {{"interface", "get-nickname", "1"}, "INTERFACE"},
        {{"interface", "get-nickname", "1", "x"}, "x"},
        {{"interface", "get-nickname", "1", "18446744073709551616"}, "18446744073709551616"},
        {{"interface", "set-nickname", "1", "0"}, "NICKNAME"},
        {{"interface", "send-tc10-command", "1", "0", "sleep"}, "sleep"},
        {{"interface", "send-tc10-command", "1", "0", "Wake"}, "Wake"},
        {{"interface", "send-tc10-command", "1", "0"}, "COMMAND"},
        {{"interface", "send-tc10-command", "1", "0", "WAKE", "SLEEP"}, "SLEEP"},
        {{"interactive", "--emacs"}, "--emacs"},
        {{"help", "frob"}, "frob"},
    };
    for (const auto &[args, text] : cases) {
        const Outcome o = ov_client(args);
        EXPECT_EQ(o.status, 2) << text;
        EXPECT_EQ(o.out, "") << text;
        // The error text is appended so a failure shows what the program printed instead.
        EXPECT_NE(o.err.find(text), std::string::npos) << text << ": " << o.err;
    }
}

}  // namespace
}  // namespace ov_cli_test
