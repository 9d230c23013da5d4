// Every device and interface command against a simulated fleet found by the
// program's own scan: exact output, error lines and statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;

// Sorted by EAN the scan lists: Old (protocol version 1), Box, Twin (same
// serial number as Box, larger EAN), Mute (answers none of the identity
// requests, refuses supported configurations, fails finalize), Slow (takes
// 1.5 s to tell its name).
constexpr const char *kFleet = R"({
  "devices": [
    {"name": "Box", "nickname": "lab", "ean": "4012345678901", "serial_number": 1234567,
     "firmware_version": "1.4.2", "bootloader_version": "1.0.0", "pcb_revision": "C",
     "manufacturing_date": 1700000000, "chunk_size": 1000,
     "interfaces": [
       {"type": 0, "link_state": 1, "link_mode": "0x282", "nickname": "uplink",
        "configured_link_mode": "0x682", "supported_link_mode": "0x787", "tc10_state": 2},
       {"type": 2, "link_state": 0, "link_mode": "0x101", "nickname": ""}]},
    {"name": "Mute", "ean": "4099999999999", "serial_number": 12345678,
     "service_status": {"23": 6}, "finalize_status": 3,
     "faults": [{"command": 3, "kind": "error_response"}, {"command": 81, "kind": "error_response"},
                {"command": 69, "kind": "error_response"}, {"command": 41, "kind": "error_response"},
                {"command": 33, "kind": "error_response"}, {"command": 37, "kind": "error_response"}],
     "interfaces": [{}]},
    {"name": "Old", "protocol_version": 1, "ean": "4000000000017", "serial_number": 42,
     "interfaces": [{}]},
    {"name": "Twin", "ean": "4012345678902", "serial_number": 1234567, "interfaces": [],
     "announce": {"instance_name": "nembra-sim-twin"}},
    {"name": "Slow", "ean": "4099999999999", "serial_number": 99999999,
     "faults": [{"command": 3, "kind": "delay", "value": 1500}]}
  ]
})";

// Three lines because the listing stops at Mute. Old, Box and Twin have the smaller EANs and name
// themselves. Mute then fails its name request, so Slow, which shares Mute's EAN, is never
// reached. Only Box has a device nickname, shown in brackets.
constexpr const char *kListed =
    "- 0 [S/N:0000042] Old\n"
    "- 1 [S/N:1234567] Box (lab)\n"
    "- 2 [S/N:1234567] Twin\n";

// Standard error for any command that reaches Mute, whose faulted requests answer with a protocol
// error. The second line and exit status 1 mark a run that did not succeed.
constexpr const char *kMuteError =
    "An error occurred: Internal error An error ocurred in the protocol "
    "\"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\"\n"
    "Error: UnsuccessfulExecution\n";

// Standard error for a request that Old, with protocol version 1, lacks. Device nickname commands
// and interface TC10 commands both get it.
constexpr const char *kNotInVersion =
    "An error occurred: Encountered API not implemented on device\n"
    "Error: UnsuccessfulExecution\n";

// One run's full result. Every field is compared exactly, so an empty string means nothing at all
// may be printed on that stream.
struct Expected {
    std::string out;
    std::string err;
    int status;
};

// Runs the client through ov_client_scan and checks the three parts separately, so a mismatch in
// one still reports the others. The joined arguments, each followed by a space, label every
// failure with the command line that caused it.
void expect_outcome(const Args &args, const Expected &expected) {
    const Outcome o = ov_client_scan(args);
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    EXPECT_EQ(o.out, expected.out) << shown;
    EXPECT_EQ(o.err, expected.err) << shown;
    EXPECT_EQ(o.status, expected.status) << shown;
}

// All tests of the suite share one simulator, so a change made on a device, such as a nickname or
// an Ethernet configuration, is still there in later tests. The tests that change a nickname set
// it back with reset.
class Devices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The second argument equals the number of devices in the fleet, here and in each other
        // simulator these tests start.
        fleet_ = std::make_unique<SimulatorProcess>(kFleet, 5);
        if (!fleet_->ready()) return;
    }
    static void TearDownTestSuite() { fleet_.reset(); }

    // Checked before each test, so a simulator that did not start fails every test with this
    // message instead of sending commands to nothing.
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static std::unique_ptr<SimulatorProcess> fleet_;
};

// Empty until SetUpTestSuite creates the simulator, and emptied again by TearDownTestSuite, which
// stops it.
std::unique_ptr<SimulatorProcess> Devices::fleet_;

TEST_F(Devices, ListDevicesStopsAtTheFirstNameThatFails) {
    // Exit status 1 even though three devices were listed: Mute's failed name both ends the
    // listing and fails the run.
    expect_outcome({"list-devices"}, {kListed, kMuteError, 1});
    // Verbose mode and a longer TCP timeout change neither stream, because Mute answers with a
    // protocol error rather than staying silent.
    expect_outcome({"--verbose", "--tcp-timeout", "2000", "list-devices"},
                   {kListed, kMuteError, 1});
}

TEST_F(Devices, DeviceReadCommands) {
    // A device is named by its serial number, with or without leading zeros (42 and 0000042 both
    // reach Old), or by its listing position with --index, which may stand before or after the
    // number. Index 5 gives the unhandled-error form, while a failing device such as Mute gives
    // the unsuccessful-execution form.
    const std::pair<Args, Expected> cases[] = {
        {{"device", "get-name", "1234567"}, {"Box\n", "", 0}},
        {{"device", "get-name", "2", "--index"}, {"Twin\n", "", 0}},
        {{"device", "get-name", "--index", "0"}, {"Old\n", "", 0}},
        {{"device", "get-name", "0000042"}, {"Old\n", "", 0}},
        {{"device", "get-name", "5", "--index"},
         {"", "An unhandled error occurred: InvalidIndex(5)\nError: UnhandledError\n", 1}},
        {{"device", "get-nickname", "1234567"}, {"lab\n", "", 0}},
        {{"device", "get-nickname", "2", "--index"}, {"\n", "", 0}},
        {{"device", "get-nickname", "42"}, {"", kNotInVersion, 1}},
        {{"device", "get-name", "12345678"}, {"", kMuteError, 1}},
        {{"device", "get-info", "1234567"},
         {"            Device: Box\n"
          "          Nickname: lab\n"
          "               EAN: 40-12345-67890-1\n"
          "     Serial Number: 1234567\n"
          "   Manufactured on: 2023-11-14 22:13:20 UTC\n"
          "      PCB revision: C\n"
          "  Firmware version: 1.4.2\n"
          "Bootloader version: 1.0.0\n",
          "", 0}},
        {{"device", "get-info", "12345678"},
         {"            Device: FAILED TO READ NAME\n"
          "          Nickname: FAILED TO READ NICKNAME\n"
          "               EAN: 40-99999-99999-9\n"
          "     Serial Number: 12345678\n"
          "   Manufactured on: FAILED TO GET MANUFACTURING DATE\n"
          "      PCB revision: UNABLE TO GET PCB REVISION\n"
          "  Firmware version: UNABLE TO GET FIRMWARE VERSION\n"
          "Bootloader version: UNABLE TO GET BOOTLOADER VERSION\n",
          "", 0}},
        {{"device", "get-status", "1234567"},
         {"Interface 0: uplink\n\tType: T1\n\tState: Link up\n\tSpeed: 100Mbit Full Duplex\n"
          "\tRole: Leader\n"
          "Interface 1: \n\tType: T\n\tState: Link down\n\tSpeed: N/A\n\tRole: N/A\n",
          "", 0}},
        {{"device", "get-status", "2", "--index"}, {"", "", 0}},
        {{"device", "identify", "1234567"}, {"", "", 0}},
    };
    // get-info does not stop at a failed field. It prints a placeholder for each one and still
    // exits 0 for Mute. get-status on Twin, which has no interfaces, prints nothing and succeeds.
    for (const auto &[args, expected] : cases) expect_outcome(args, expected);
}

TEST_F(Devices, TcpTimeoutBoundsEveryRequest) {
    // Slow holds back its name for 1.5 s, so a 300 ms timeout fails while the client reads the
    // answer's packet header.
    expect_outcome({"--tcp-timeout", "300", "device", "get-name", "99999999"},
                   {"",
                    "An error occurred: Failed to read from a TCP stream with error: Failed to "
                    "read packet header\nError: UnsuccessfulExecution\n",
                    1});
    // With 3000 ms the same request outlasts the 1.5 s delay. Together, the two runs show the
    // option bounding each single request.
    expect_outcome({"--tcp-timeout", "3000", "device", "get-name", "99999999"}, {"Slow\n", "", 0});
}

TEST_F(Devices, DeviceNicknameChangesStayOnTheDevice) {
    // Index 2 is Twin, which starts with no nickname. This test ends by resetting it, so later
    // tests in the shared simulator see it empty again.
    expect_outcome({"device", "set-nickname", "2", "--index", "new name"}, {"", "", 0});
    expect_outcome({"device", "get-nickname", "2", "--index"}, {"new name\n", "", 0});
    // reset-nickname takes --index before the number as well.
    expect_outcome({"device", "reset-nickname", "--index", "2"}, {"", "", 0});
    expect_outcome({"device", "get-nickname", "2", "--index"}, {"\n", "", 0});
    // Old's protocol version has no nickname request, so setting fails the same way reading does.
    expect_outcome({"device", "set-nickname", "42", "x"}, {"", kNotInVersion, 1});
}

// Texts read from a device hold at most 127 bytes, so a longer nickname is
// refused before it is sent and the stored one stays.
TEST_F(Devices, NicknamesLongerThan127BytesAreRefused) {
    // 127 bytes is the longest nickname accepted and 128 the shortest refused, so the two strings
    // sit on either side of the limit.
    const std::string fits(127, 'n');
    const std::string too_long(128, 'n');
    // Refused: nothing is printed on standard output, and the status is 1.
    const Expected refused{"",
                           "An error occurred: A text encoding occerred: Nickname is longer than 127 "
                           "bytes\nError: UnsuccessfulExecution\n",
                           1};
    // Each entry holds the set, get and reset command lines for one nickname holder: Twin by
    // index, and Box's interface 1. The nickname is appended later by with.
    const struct {
        Args set, get, reset;
    } targets[] = {
        {{"device", "set-nickname", "2", "--index"}, {"device", "get-nickname", "2", "--index"},
         {"device", "reset-nickname", "2", "--index"}},
        {{"interface", "set-nickname", "1234567", "1"}, {"interface", "get-nickname", "1234567", "1"},
         {"interface", "reset-nickname", "1234567", "1"}},
    };
    // Takes the arguments by value, so appending a nickname never changes the stored set command
    // reused on the next call.
    const auto with = [](Args args, const std::string &nickname) {
        args.push_back(nickname);
        return args;
    };
    for (const auto &target : targets) {
        expect_outcome(with(target.set, fits), {"", "", 0});
        expect_outcome(target.get, {fits + "\n", "", 0});
        expect_outcome(with(target.set, too_long), refused);
        // Reading back the 127-byte value after the refusal proves the 128-byte one was never
        // written.
        expect_outcome(target.get, {fits + "\n", "", 0});
        // Leaves both holders with no nickname, as the fleet defines them, for later tests.
        expect_outcome(target.reset, {"", "", 0});
    }
}

TEST_F(Devices, InterfaceReadCommands) {
    // Interface commands take a device and then an interface index counted from 0. Box has
    // interfaces 0 and 1, so 2 is invalid, and Twin has none, so even 0 is invalid. Mute's refusal
    // of supported configurations prints a notice on standard error yet exits 0. --index 0 is Old,
    // which lacks TC10.
    const std::pair<Args, Expected> cases[] = {
        {{"interface", "get-nickname", "1234567", "0"}, {"uplink\n", "", 0}},
        {{"interface", "get-eth-status", "1234567", "1"},
         {"Interface 1: \n\tType: T\n\tState: Link down\n\tSpeed: N/A\n\tRole: N/A\n", "", 0}},
        {{"interface", "get-eth-config", "1234567", "0"},
         {"\tSpeeds: 100Mbit Full Duplex\n\tRoles: Leader\n\tAneg: Enabled\n", "", 0}},
        {{"interface", "get-supported-eth-configs", "1234567", "0"},
         {"\tSpeeds: 10Mbit Full Duplex | 100Mbit Full Duplex | 1000Mbit Full Duplex\n"
          "\tRoles: Leader | Follower\n\tAneg: Yes\n",
          "", 0}},
        {{"interface", "get-supported-eth-configs", "12345678", "0"},
         {"", "This interface does not support this operation\n", 0}},
        {{"interface", "get-tc10-state", "1234567", "0"}, {"Tc10 State: Sleep Failed\n", "", 0}},
        {{"interface", "get-tc10-state", "--index", "0", "0"}, {"", kNotInVersion, 1}},
        {{"interface", "get-nickname", "1234567", "2"},
         {"", "An unhandled error occurred: InvalidInterface(2)\nError: UnhandledError\n", 1}},
        {{"interface", "identify", "2", "0", "--index"},
         {"", "An unhandled error occurred: InvalidInterface(0)\nError: UnhandledError\n", 1}},
        {{"interface", "identify", "1234567", "1"}, {"", "", 0}},
    };
    for (const auto &[args, expected] : cases) expect_outcome(args, expected);
}

TEST_F(Devices, InterfaceChangesStayOnTheDevice) {
    // A bare speed and a single-letter role: 1000 and F read back as 1000Mbit Follower. With no
    // negotiation word given, auto-negotiation reads back Disabled.
    expect_outcome({"interface", "set-eth-config", "1234567", "1", "1000", "F"}, {"", "", 0});
    expect_outcome(
        {"interface", "get-eth-config", "1234567", "1"},
        {"\tSpeeds: 1000Mbit Full Duplex\n\tRoles: Follower\n\tAneg: Disabled\n", "", 0});
    // Words are matched regardless of case, master reads back as Leader, and ANEG turns
    // auto-negotiation on.
    expect_outcome({"interface", "set-eth-config", "1234567", "1", "10mbit", "master", "ANEG"},
                   {"", "", 0});
    expect_outcome({"interface", "get-eth-config", "1234567", "1"},
                   {"\tSpeeds: 10Mbit Full Duplex\n\tRoles: Leader\n\tAneg: Enabled\n", "", 0});
    // A word the syntax does not know refuses the whole line before the
    // device is even looked for: nothing reaches the device.
    expect_outcome({"interface", "set-eth-config", "1234567", "1", "100", "leader", "auto"},
                   {"", R"(An unhandled error occurred: ConfigParseError("Failed to parse ethernet config \"[\"100\", \"leader\", \"auto\"]\""))"
                        "\nError: UnhandledError\n", 1});
    // Device 7 does not exist, yet only the configuration is named, because parsing comes first;
    // "half" is not an accepted word.
    expect_outcome({"interface", "set-eth-config", "7", "1", "100", "half", "leader"},
                   {"", R"(An unhandled error occurred: ConfigParseError("Failed to parse ethernet config \"[\"100\", \"half\", \"leader\"]\""))"
                        "\nError: UnhandledError\n", 1});
    // Neither refused line changed the stored 10Mbit configuration.
    expect_outcome({"interface", "get-eth-config", "1234567", "1"},
                   {"\tSpeeds: 10Mbit Full Duplex\n\tRoles: Leader\n\tAneg: Enabled\n", "", 0});
    expect_outcome({"interface", "set-nickname", "1234567", "1", "eth one"}, {"", "", 0});
    expect_outcome({"interface", "get-nickname", "1234567", "1"}, {"eth one\n", "", 0});
    expect_outcome({"interface", "reset-nickname", "1234567", "1"}, {"", "", 0});
    expect_outcome({"interface", "get-nickname", "1234567", "1"}, {"\n", "", 0});
    // Box's interface 1 takes SLEEP and prints nothing.
    expect_outcome({"interface", "send-tc10-command", "1234567", "1", "SLEEP"}, {"", "", 0});
    // Old refuses TC10 commands just as it refuses TC10 reads.
    expect_outcome({"interface", "send-tc10-command", "42", "0", "WAKE"}, {"", kNotInVersion, 1});
}

// Writes size copies of one byte value to a path named by the size, so images of different sizes
// do not overwrite each other. The stream is a temporary destroyed at the end of the statement, so
// the file is closed and complete before the path is returned.
std::string firmware_file(std::size_t size) {
    const std::string path = "/tmp/ov_cli_firmware_" + std::to_string(size) + ".bin";
    std::ofstream(path, std::ios::binary) << std::string(size, '\x5a');
    return path;
}

TEST_F(Devices, FirmwareUpdate) {
    // Box takes 1000-byte chunks, so a 4500-byte image goes in five chunks, the last holding 500
    // bytes.
    const std::string image = firmware_file(4500);
    expect_outcome({"device", "update-firmware", "1234567", image, "--no-progress"}, {"", "", 0});
    // Mute's finalize status makes the update fail with this error. --no-progress is accepted
    // before the positional arguments too.
    expect_outcome(
        {"device", "update-firmware", "--no-progress", "12345678", image},
        {"", "An error occurred: Failed operation on device\nError: UnsuccessfulExecution\n", 1});
    // An image that cannot be opened is reported with its path, with status 1 and no output.
    expect_outcome({"device", "update-firmware", "1234567", "/nonexistent/fw.bin"},
                   {"",
                    "An error occurred: Failed to open file with error message: Failed to open "
                    "file /nonexistent/fw.bin\nError: UnsuccessfulExecution\n",
                    1});

    // Standard error is a pipe here: the bar writes plain state lines only.
    const Outcome shown = ov_client_scan({"device", "update-firmware", "1234567", image});
    // Without --no-progress the bar writes to standard error. The next two checks show it uses
    // neither carriage returns nor escape sequences there.
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(shown.err.find('\r'), std::string::npos);
    EXPECT_EQ(shown.err.find('\x1b'), std::string::npos);
    const std::size_t finalizing = shown.err.find("] Finalizing, do not unplug device! [");
    const std::size_t done = shown.err.find("] Successfully updated firmware [");
    ASSERT_NE(finalizing, std::string::npos) << shown.err;
    ASSERT_NE(done, std::string::npos) << shown.err;
    // Finalizing must be reported before success, in the order the update runs.
    EXPECT_LT(finalizing, done);
    // 4500 bytes / 1024 ≈ 4.39 KiB, shown as done of total once the transfer ends, with elapsed
    // time printed as 0.0s.
    EXPECT_NE(shown.err.find("4.39 KiB/4.39 KiB (0.0s)\n"), std::string::npos) << shown.err;

    // A failed update ends the bar with its failure state line, and the error message follows on
    // its own line.
    const Outcome failed = ov_client_scan({"device", "update-firmware", "12345678", image});
    EXPECT_NE(failed.err.find("] Firmware update fail with unknown error ["), std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("\nAn error occurred: Failed operation on device\n"),
              std::string::npos)
        << failed.err;
    std::remove(image.c_str());
}

TEST_F(Devices, InteractiveSessionReportsLineErrorsInItsOwnWords) {
    // The session reads commands from standard input until quit. Each failing line prints its own
    // message and the session goes on, so the exit status stays 0.
    const Outcome o = ov_client_scan({"interactive"},
                                     "device get-name 1234567\n"
                                     "interface get-tc10-state 0 0 --index\n"
                                     "interface get-nickname 1234567 5\n"
                                     "device get-name 12345678\n"
                                     "list-devices\n"
                                     "interface get-supported-eth-configs 12345678 0\n"
                                     "device get-nickname 2 --index\n"
                                     "rescan-devices --mdns-timeout 500 --tcp-timeout 200\n"
                                     "device get-name 99999999\n"
                                     "list-devices\n"
                                     "rescan-devices --mdns-timeout 500\n"
                                     "device get-name 99999999\n"
                                     "quit\n");
    EXPECT_EQ(o.status, 0);
    // Box from the first get-name, the first listing, then an empty line for Twin's empty
    // nickname, then the listing after the first rescan. Every other line writes only to standard
    // error.
    EXPECT_EQ(o.out, std::string("Box\n") + kListed + "\n" + kListed);
    // One error line per failing input line, in input order: Old's TC10, Box's interface 5, Mute's
    // name, Mute met by the first list-devices, Mute's configurations, the slow device, Mute met
    // by the second list-devices, and the slow device again.
    EXPECT_EQ(o.err,
              "API call failed, this operation is not supported by the firmware on this device\n"
              "Unable to find interface with index 5\n"
              "Encountered an error: ApiError(ApiError(\"An error ocurred in the protocol "
              "\\\"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\\\"\"))\n"
              "Encountered an error: ApiError(ApiError(\"An error ocurred in the protocol "
              "\\\"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\\\"\"))\n"
              "This interface does not support this operation\n"
              // The rescan's 200 ms stays in force for the second rescan.
              "Encountered an error: ApiError(TcpStreamReadError(\"Failed to read packet "
              "header\"))\n"
              "Encountered an error: ApiError(ApiError(\"An error ocurred in the protocol "
              "\\\"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\\\"\"))\n"
              "Encountered an error: ApiError(TcpStreamReadError(\"Failed to read packet "
              "header\"))\n");
}

// One device whose middle interface reports a link state the client cannot
// convert: the text shows the blocks before it, then the notice it gives,
// in the order they happened; JSON shows the other interfaces and an error
// entry for that one.
TEST(DeviceStatus, AnInterfaceThatCannotBeConvertedKeepsItsPlace) {
    // One unannounced device with three interfaces. Interface b's link state 2 is the one the
    // client cannot convert.
    SimulatorProcess sim(R"({"devices": [
        {"serial_number": 5000000, "announce": {"enabled": false},
         "interfaces": [{"nickname": "a", "link_state": 0}, {"nickname": "b", "link_state": 2},
                        {"nickname": "c", "link_state": 0}]}]})",
                         1);
    ASSERT_TRUE(sim.ready());
    // The simulator's first line up to its first space is the device address, passed with
    // --address because the device is not announced.
    const std::string address = sim.lines().at(0).substr(0, sim.lines().at(0).find(' '));
    const std::string notice =
        "Conversion error not implemented, \"Failed to convert ov_eth_link_state_t to EthLinkState\"\n";
    const std::string not_implemented = "An error occurred: Function not implemented fully yet\n";

    const Outcome text = ov_client({"--address", address, "device", "get-status", "5000000"});
    // The text output stops after interface a's block and the notice; interface c is never
    // printed.
    EXPECT_EQ(text.out, "Interface 0: a\n\tType: T1\n\tState: Link down\n\tSpeed: N/A\n\tRole: N/A\n" + notice);
    EXPECT_EQ(text.err, not_implemented + "Error: UnsuccessfulExecution\n");
    EXPECT_EQ(text.status, 1);

    // In JSON mode the interfaces array keeps a and c, c keeps its index 2, and the failed
    // interface appears under errors keyed "1".
    const Outcome json = ov_client({"--json", "--address", address, "device", "get-status", "5000000"});
    EXPECT_EQ(json.status, 1);
    const auto document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["interfaces"].size(), 2u) << json.out;
    EXPECT_EQ(document["interfaces"][0]["nickname"], "a");
    EXPECT_EQ(document["interfaces"][1]["index"], 2);
    EXPECT_EQ(document["errors"]["1"]["kind"], "NotImplemented");
    EXPECT_EQ(document["errors"]["1"]["message"], "Function not implemented fully yet");
    // The notice and the text error still go to standard error, followed by a one-line JSON error
    // object carrying the device's serial number.
    EXPECT_EQ(json.err, notice + not_implemented + "Error: UnsuccessfulExecution\n" +
                            R"({"error":{"kind":"NotImplemented","message":"Function not implemented fully yet","serial_number":5000000},"schema_version":1})"
                            "\n");
}

}  // namespace
}  // namespace ov_cli_test
