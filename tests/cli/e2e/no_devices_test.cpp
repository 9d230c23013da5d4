// Commands run after a scan that finds nothing (no simulator): selection
// errors, the configuration syntax and the reporting lines and statuses.
#include <gtest/gtest.h>

#include "cli_paths.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;

// Builds the exact standard-error text expected for an error the client reports as unhandled: the
// debug form, then the fixed error line. For example, unhandled("InvalidIndex(0)") gives "An
// unhandled error occurred: InvalidIndex(0)\nError: UnhandledError\n".
std::string unhandled(const std::string &debug) {
    return "An unhandled error occurred: " + debug + "\nError: UnhandledError\n";
}

// With nothing found, listing is a silent success whatever the global flags. Neither --verbose nor
// a zero TCP timeout adds a line to either stream, and the status stays 0.
TEST(NoDevices, ListDevicesPrintsNothing) {
    for (const Args &args : {Args{"list-devices"}, Args{"--verbose", "list-devices"},
                             Args{"--tcp-timeout", "0", "--verbose", "list-devices"}}) {
        const Outcome o = ov_client_scan(args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
    // This run goes through ov_client, not ov_client_scan, with the mDNS timeout set to zero on
    // the command line. The expectations are the same: empty streams and status 0.
    const Outcome zero = ov_client({"--mdns-timeout", "0", "list-devices"});
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(zero.err, "");
    EXPECT_EQ(zero.status, 0);
}

// A namespace of its own whose only interface is down: nothing can be browsed.
// The list is empty, as after any scan that finds nothing, and standard error
// says why.
TEST(NoDevices, NoInterfaceToBrowseIsAnEmptyListWithAReason) {
    const std::string reason =
        "No network interface could be browsed for devices: none is up and multicast-capable\n";
    // Each case pairs arguments with the expected standard error and status. The listing gets only
    // the reason and 0. Selecting index 0 in the empty list gets the reason, then the unhandled
    // InvalidIndex(0) lines, and status 1.
    const std::pair<Args, std::pair<std::string, int>> cases[] = {
        {{"list-devices"}, {reason, 0}},
        {{"device", "get-name", "--index", "0"}, {reason + unhandled("InvalidIndex(0)"), 1}},
    };
    for (const auto &[args, expected] : cases) {
        // unshare --net runs the client in a new network namespace, whose only interface is a
        // loopback that is down. The client path, the scan timeout and then the case's arguments
        // follow.
        Args command{"/usr/bin/unshare", "--net", OV_CLIENT_PATH, "--mdns-timeout", kScanMs};
        command.insert(command.end(), args.begin(), args.end());
        const Outcome o = run_process(command);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, expected.first);
        EXPECT_EQ(o.status, expected.second);
    }
}

TEST(NoDevices, SelectionAndConfigErrorsAreUnhandledErrors) {
    // "0012345" is reported as DeviceNotFound(12345), so the serial is read as a number and its
    // leading zeros vanish. In the get-status case the value comes before --index and is still
    // read as an index. set-eth-config with "100 foo" or with no words fails to parse first, and
    // the error quotes the words as a list. Three valid words parse, and the lookup then fails on
    // serial 5.
    const std::pair<Args, std::string> cases[] = {
        {{"device", "get-name", "1234567"}, unhandled("DeviceNotFound(1234567)")},
        {{"device", "get-info", "0012345"}, unhandled("DeviceNotFound(12345)")},
        {{"device", "update-firmware", "7", "/nonexistent"}, unhandled("DeviceNotFound(7)")},
        {{"device", "get-name", "--index", "0"}, unhandled("InvalidIndex(0)")},
        {{"device", "get-status", "18446744073709551615", "--index"},
         unhandled("InvalidIndex(18446744073709551615)")},
        {{"interface", "get-eth-status", "5", "0"}, unhandled("DeviceNotFound(5)")},
        {{"interface", "send-tc10-command", "--index", "3", "0", "WAKE"},
         unhandled("InvalidIndex(3)")},
        {{"interface", "set-eth-config", "5", "0", "100", "foo"},
         unhandled(
             R"(ConfigParseError("Failed to parse ethernet config \"[\"100\", \"foo\"]\""))")},
        {{"interface", "set-eth-config", "5", "0"},
         unhandled(R"(ConfigParseError("Failed to parse ethernet config \"[]\""))")},
        {{"interface", "set-eth-config", "5", "0", "1000MBIT", "MASTER", "ANEG"},
         unhandled("DeviceNotFound(5)")},
    };
    // Streaming err into the out and status checks names the failing case in the report.
    for (const auto &[args, err] : cases) {
        const Outcome o = ov_client_scan(args);
        EXPECT_EQ(o.out, "") << err;
        EXPECT_EQ(o.err, err);
        EXPECT_EQ(o.status, 1) << err;
    }
}

// A fleet selection that selects nothing has done nothing: that is no
// success. With --json every failure also comes as one object on standard
// error.
TEST(NoDevices, NothingSelectedIsAnErrorAndJsonNamesEveryFailure) {
    // Selecting --all when nothing was found is an UnsuccessfulExecution error, not an unhandled
    // one. It has its own "An error occurred" line.
    const Outcome all = ov_client_scan({"device", "get-info", "--all"});
    EXPECT_EQ(all.out, "");
    EXPECT_EQ(all.err, "An error occurred: No device was found\nError: UnsuccessfulExecution\n");
    EXPECT_EQ(all.status, 1);

    // With --json the usual text lines come first. Then comes one JSON object on its own line,
    // with kind, message, serial_number and schema_version 1. serial_number is null unless the
    // error names a serial, as DeviceNotFound(7) does.
    const std::pair<Args, std::string> cases[] = {
        {{"--json", "interface", "set-eth-config", "--all", "0", "100", "l"},
         "An error occurred: No device was found\nError: UnsuccessfulExecution\n"
         R"({"error":{"kind":"NoDeviceFound","message":"No device was found","serial_number":null},"schema_version":1})"
         "\n"},
        {{"--json", "device", "get-name", "7"},
         unhandled("DeviceNotFound(7)") +
             R"({"error":{"kind":"DeviceNotFound","message":"Unable to find device with serial number 7","serial_number":7},"schema_version":1})"
             "\n"},
        {{"--json", "interface", "set-eth-config", "5", "0", "fast"},
         unhandled(R"(ConfigParseError("Failed to parse ethernet config \"[\"fast\"]\""))") +
             R"({"error":{"kind":"ConfigParseError","message":"Failed to parse ethernet config \"[\"fast\"]\"","serial_number":null},"schema_version":1})"
             "\n"},
    };
    for (const auto &[args, err] : cases) {
        const Outcome o = ov_client_scan(args);
        EXPECT_EQ(o.out, "") << err;
        EXPECT_EQ(o.err, err);
        EXPECT_EQ(o.status, 1) << err;
    }
    // The session's lines too.
    const Outcome session = ov_client_scan({"--json", "interactive"}, "device get-name --index 3\n");
    // In the interactive session the command arrives on standard input. An out-of-range index is
    // printed as a plain message line rather than as an unhandled error, and the JSON object with
    // kind InvalidIndex follows it.
    EXPECT_EQ(session.err,
              "Device index 3 is out of range\n"
              R"({"error":{"kind":"InvalidIndex","message":"Device index 3 is out of range","serial_number":null},"schema_version":1})"
              "\n");
}

}  // namespace
}  // namespace ov_cli_test
