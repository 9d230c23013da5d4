// Every command with --json against a simulated fleet: one document on
// standard output, parsed and compared whole; errors as in text mode, with
// no document.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

// Sorted by EAN the scan lists: Box (everything readable), Half (its name
// only: every other identity request fails, supported configurations are
// refused, finalize fails, TC10 state outside the known four), Slow (takes
// 1.5 s to tell its name, so a short TCP timeout cuts a listing short).
constexpr const char *kFleet = R"({
  "devices": [
    {"name": "Box", "nickname": "lab \u00fc", "ean": "4012345678901", "serial_number": 1234567,
     "firmware_version": "1.4.2", "bootloader_version": "1.0.0", "pcb_revision": "C",
     "manufacturing_date": 1700000000, "chunk_size": 1000,
     "interfaces": [
       {"type": 0, "link_state": 1, "link_mode": "0x282", "nickname": "uplink",
        "configured_link_mode": "0x682", "supported_link_mode": "0x787", "tc10_state": 2},
       {"type": 2, "link_state": 0, "link_mode": "0x101", "nickname": ""}]},
    {"name": "Half", "ean": "4012345678902", "serial_number": 42,
     "service_status": {"23": 6}, "finalize_status": 3,
     "faults": [{"command": 81, "kind": "error_response"}, {"command": 69, "kind": "error_response"},
                {"command": 41, "kind": "error_response"}, {"command": 33, "kind": "error_response"},
                {"command": 37, "kind": "error_response"}],
     "interfaces": [{"tc10_state": 7}]},
    {"name": "Slow", "ean": "4099999999999", "serial_number": 99999999,
     "interfaces": [], "faults": [{"command": 3, "kind": "delay", "value": 1500}]}
  ]
})";

// What the five failing identity requests of Half each report.
constexpr const char *kHalfError =
    R"({"kind": "ApiError", "message": "Internal error An error ocurred in the protocol )"
    R"(\"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\""})";

// Joins the words, each followed by a space, into the context streamed after a failed expectation;
// for example {"device", "get-name"} gives "device get-name ", and the trailing space matters only
// to the message.
std::string shown(const Args &args) {
    std::string text;
    for (const std::string &a : args) text += a + " ";
    return text;
}

// The parameter is taken by value and --json is put ahead of every other word, so the caller's
// list stays unchanged; expect_failure depends on that when it runs the same words again without
// the flag.
Outcome run_json(Args args, std::string_view input = {}) {
    args.insert(args.begin(), "--json");
    return ov_client_scan(std::move(args), input);
}

// The one document on standard output, which must be a single line.
json only_document(const Outcome &o, const std::string &context) {
    // This check is needed because on empty output size() - 1 wraps to the largest size_t, which
    // equals npos, so the newline check below would pass. Parsing without exceptions makes
    // malformed output come back as a discarded value, which then fails the comparison instead of
    // throwing.
    EXPECT_FALSE(o.out.empty()) << context;
    // find gives the first newline, so it equals size() - 1 only when the one newline ends the
    // output; "a\nb\n" gives 1 rather than 3 and fails.
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << context << o.out;
    // parse() refuses anything after the document but white space.
    return json::parse(o.out, nullptr, false);
}

// Every document names the version of its words.
json versioned(json document) {
    // The expected literals never carry this key, so every comparison also requires schema_version
    // to be exactly 1; operator[] inserts the key, or overwrites it if present.
    document["schema_version"] = 1;
    return document;
}

// err is the whole of standard error; it defaults to empty and is given only where a command
// prints a notice beside its document.
void expect_document(const Args &args, const json &expected, const std::string &err = "") {
    const Outcome o = run_json(args);
    EXPECT_EQ(o.status, 0) << shown(args) << o.err;
    EXPECT_EQ(o.err, err) << shown(args);
    EXPECT_EQ(only_document(o, shown(args)), versioned(expected)) << shown(args) << o.out;
}

// Standard error with the times a progress log shows masked: two runs of
// one update differ in them, and only in them.
std::string without_times(const std::string &err) {
    // The pattern matches clock stamps such as "[12:03:45]" and one-decimal durations such as
    // "(0.4s)". Both become the same "(time)" token, so the text and JSON logs of one update
    // compare equal.
    static const std::regex kTimes(R"(\[\d\d:\d\d:\d\d\]|\(\d+\.\ds\))");
    return std::regex_replace(err, kTimes, "(time)");
}

// A failed command writes no document, and the same error lines and status
// as without --json, followed by the failure as one JSON object.
void expect_failure(const Args &args) {
    // The text run comes first and the JSON run second; both logs are masked before the prefix
    // comparison below.
    Outcome text = ov_client_scan(args);
    Outcome o = run_json(args);
    text.err = without_times(text.err);
    o.err = without_times(o.err);
    EXPECT_NE(o.status, 0) << shown(args);
    EXPECT_EQ(o.status, text.status) << shown(args);
    EXPECT_EQ(o.out, "") << shown(args);
    // ASSERT ends the helper here, because when the prefix differs the substr below would cut at a
    // meaningless place.
    ASSERT_TRUE(o.err.starts_with(text.err)) << shown(args) << o.err;
    // What follows the text-mode error lines must be exactly one newline-terminated JSON object.
    const std::string object = o.err.substr(text.err.size());
    EXPECT_EQ(object.find('\n'), object.size() - 1) << shown(args) << object;
    const json document = json::parse(object, nullptr, false);
    // A document that failed to parse is a discarded value, so it fails here as well as in the
    // checks that follow.
    EXPECT_EQ(document["schema_version"], 1) << shown(args) << object;
    const json error = document["error"];
    EXPECT_TRUE(error["kind"].is_string()) << shown(args) << object;
    EXPECT_TRUE(error["message"].is_string()) << shown(args) << object;
    EXPECT_TRUE(error["serial_number"].is_null() || error["serial_number"].is_number()) << shown(args) << object;
    // Three members means kind, message and serial_number are the only keys; serial_number is null
    // when the error belongs to no device.
    EXPECT_EQ(error.size(), 3u) << shown(args) << object;
}

// Each size gets its own path under /tmp, filled with one repeated byte; asking for the same size
// again overwrites the file. The caller removes it when done.
std::string firmware_file(std::size_t size) {
    const std::string path = "/tmp/ov_cli_json_firmware_" + std::to_string(size) + ".bin";
    std::ofstream(path, std::ios::binary) << std::string(size, '\x5a');
    return path;
}

// One simulator serves every test in the suite, so a change made by one test persists into later
// ones; the test that sets nicknames resets them again.
class Json : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fleet_ = std::make_unique<SimulatorProcess>(kFleet, 3); }
    static void TearDownTestSuite() { fleet_.reset(); }

    // A simulator that failed to start fails each test here, before any client runs against it.
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    static std::unique_ptr<SimulatorProcess> fleet_;
};

std::unique_ptr<SimulatorProcess> Json::fleet_;

TEST_F(Json, ListDevicesListsEveryDeviceWithItsIdentity) {
    // A 3 s TCP timeout outlasts Slow's 1.5 s delay, so all three devices answer; compare the 300
    // ms run below.
    const Outcome o = run_json({"--tcp-timeout", "3000", "list-devices"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    json document = only_document(o, "list-devices");
    ASSERT_TRUE(document["devices"].is_array()) << o.out;
    // Ports are the simulator's choice; each listed address is checked and
    // set aside before the documents are compared.
    for (json &device : document["devices"]) {
        // Only the host part is fixed; the port varies from run to run.
        EXPECT_TRUE(device["address"].get<std::string>().starts_with("127.0.0.1:")) << device;
        device.erase("address");
    }
    // EANs as their digits.
    EXPECT_EQ(document, versioned(json::parse(R"({"devices": [
        {"index": 0, "serial_number": 1234567, "serial_number_text": "1234567",
         "ean": "4012345678901", "ean_text": "40-12345-67890-1", "name": "Box", "nickname": "lab \u00fc"},
        {"index": 1, "serial_number": 42, "serial_number_text": "0000042",
         "ean": "4012345678902", "ean_text": "40-12345-67890-2", "name": "Half", "nickname": ""},
        {"index": 2, "serial_number": 99999999, "serial_number_text": "99999999",
         "ean": "4099999999999", "ean_text": "40-99999-99999-9", "name": "Slow", "nickname": ""}]})")));
}

// Text mode shows the devices listed before the failure; JSON mode shows no
// partial document, so exit status 0 always comes with a complete one.
TEST_F(Json, ListingCutShortWritesNoDocument) {
    // 300 ms is shorter than Slow's 1.5 s delay. The text run still prints the devices it listed
    // before the timeout, while the JSON run must write nothing on standard output.
    const Args args{"--tcp-timeout", "300", "list-devices"};
    EXPECT_NE(ov_client_scan(args).out, "");
    expect_failure(args);
}

TEST_F(Json, DeviceReadCommands) {
    // Held as a std::string so that the operator+ chains below can splice it into the expected
    // get-info document.
    const std::string half_error = kHalfError;
    // Half's five faulted identity requests show up as null fields, each paired with the same
    // error under "errors", while its name still reads. serial_number_text pads to seven digits
    // (42 gives "0000042"), and longer serials stay whole (99999999).
    const std::pair<Args, std::string> cases[] = {
        {{"device", "get-name", "1234567"}, R"({"name": "Box"})"},
        {{"device", "get-name", "1", "--index"}, R"({"name": "Half"})"},
        {{"device", "get-nickname", "1234567"}, R"({"nickname": "lab \u00fc"})"},
        {{"device", "get-info", "1234567"},
         R"({"name": "Box", "nickname": "lab \u00fc",
             "ean": "4012345678901", "ean_text": "40-12345-67890-1",
             "serial_number": 1234567, "serial_number_text": "1234567",
             "manufacturing_date": "2023-11-14T22:13:20Z", "manufacturing_date_seconds": 1700000000,
             "pcb_revision": "C", "firmware_version": "1.4.2", "bootloader_version": "1.0.0",
             "errors": {}})"},
        {{"device", "get-info", "42"},
         R"({"name": "Half", "nickname": null,
             "ean": "4012345678902", "ean_text": "40-12345-67890-2",
             "serial_number": 42, "serial_number_text": "0000042",
             "manufacturing_date": null, "manufacturing_date_seconds": null,
             "pcb_revision": null, "firmware_version": null, "bootloader_version": null,
             "errors": {"nickname": )" +
             half_error + R"(, "manufacturing_date": )" + half_error + R"(, "pcb_revision": )" + half_error +
             R"(, "firmware_version": )" + half_error + R"(, "bootloader_version": )" + half_error + "}}"},
        {{"device", "get-status", "1234567"},
         R"({"interfaces": [
             {"index": 0, "nickname": "uplink", "type": "t1", "type_text": "T1", "link": "up", "link_text": "Link up",
              "speed_mbps": 100, "duplex": "full", "speed_text": "100Mbit Full Duplex",
              "role": "leader", "role_text": "Leader"},
             {"index": 1, "nickname": "", "type": "t", "type_text": "T", "link": "down", "link_text": "Link down",
              "speed_mbps": null, "duplex": null, "speed_text": null, "role": null, "role_text": null}]})"},
        {{"device", "get-status", "99999999"}, R"({"interfaces": []})"},
        {{"device", "identify", "1234567"}, R"({"ok": true})"},
    };
    // Each case is a separate client run checked by expect_document; a failing case reports its
    // own command line.
    for (const auto &[args, expected] : cases) expect_document(args, json::parse(expected));
}

TEST_F(Json, InterfaceReadCommands) {
    // TC10 code 7 is outside the known states, so it reads as "unknown" and "Unknown (7)". That
    // literal uses the j delimiter because ")" followed by a quote would end a plain raw string.
    const std::pair<Args, std::string> cases[] = {
        {{"interface", "get-nickname", "1234567", "0"}, R"({"nickname": "uplink"})"},
        {{"interface", "get-eth-status", "1234567", "0"},
         R"({"index": 0, "nickname": "uplink", "type": "t1", "type_text": "T1", "link": "up", "link_text": "Link up",
             "speed_mbps": 100, "duplex": "full", "speed_text": "100Mbit Full Duplex",
             "role": "leader", "role_text": "Leader"})"},
        {{"interface", "get-eth-status", "1234567", "1"},
         R"({"index": 1, "nickname": "", "type": "t", "type_text": "T", "link": "down", "link_text": "Link down",
             "speed_mbps": null, "duplex": null, "speed_text": null, "role": null, "role_text": null})"},
        {{"interface", "get-eth-config", "1234567", "0"},
         R"({"speeds": [{"speed_mbps": 100, "duplex": "full", "speed_text": "100Mbit Full Duplex"}],
             "roles": ["leader"], "roles_text": ["Leader"], "aneg": true})"},
        {{"interface", "get-supported-eth-configs", "1234567", "0"},
         R"({"supported": {"speeds": [{"speed_mbps": 10, "duplex": "full", "speed_text": "10Mbit Full Duplex"},
                                      {"speed_mbps": 100, "duplex": "full", "speed_text": "100Mbit Full Duplex"},
                                      {"speed_mbps": 1000, "duplex": "full", "speed_text": "1000Mbit Full Duplex"}],
                           "roles": ["leader", "follower"], "roles_text": ["Leader", "Follower"], "aneg": true}})"},
        {{"interface", "get-tc10-state", "1234567", "0"},
         R"({"state": "sleep_failed", "state_text": "Sleep Failed", "code": 2})"},
        {{"interface", "get-tc10-state", "42", "0"}, R"j({"state": "unknown", "state_text": "Unknown (7)", "code": 7})j"},
        {{"interface", "identify", "1234567", "1"}, R"({"ok": true})"},
    };
    for (const auto &[args, expected] : cases) expect_document(args, json::parse(expected));
}

// The notice stays on standard error; the document still answers.
TEST_F(Json, UnsupportedOperationStillWritesADocument) {
    // Half refuses supported configurations: the notice goes to standard error, and the document
    // still arrives, with supported set to null.
    expect_document({"interface", "get-supported-eth-configs", "42", "0"},
                    json::parse(R"({"supported": null})"),
                    "This interface does not support this operation\n");
}

TEST_F(Json, ChangesAnswerOkAndAreReadBack) {
    const json ok = json::parse(R"({"ok": true})");
    // The steps run in order, and each change is read back by the step after it. --index 2 is Slow
    // in the scan order, which is why its nickname is read by serial 99999999. Escaped quotes must
    // survive the round trip.
    const std::pair<Args, json> steps[] = {
        {{"device", "set-nickname", "2", "--index", "new \"name\""}, ok},
        {{"device", "get-nickname", "99999999"}, json::parse(R"({"nickname": "new \"name\""})")},
        {{"device", "reset-nickname", "--index", "2"}, ok},
        {{"device", "get-nickname", "99999999"}, json::parse(R"({"nickname": ""})")},
        {{"interface", "set-nickname", "1234567", "1", "eth one"}, ok},
        {{"interface", "get-nickname", "1234567", "1"}, json::parse(R"({"nickname": "eth one"})")},
        {{"interface", "reset-nickname", "1234567", "1"}, ok},
        {{"interface", "get-nickname", "1234567", "1"}, json::parse(R"({"nickname": ""})")},
        {{"interface", "set-eth-config", "1234567", "1", "1000", "F"}, ok},
        {{"interface", "get-eth-config", "1234567", "1"},
         json::parse(R"({"speeds": [{"speed_mbps": 1000, "duplex": "full", "speed_text": "1000Mbit Full Duplex"}],
                         "roles": ["follower"], "roles_text": ["Follower"], "aneg": false})")},
        {{"interface", "send-tc10-command", "1234567", "1", "SLEEP"}, ok},
    };
    for (const auto &[args, expected] : steps) expect_document(args, expected);
}

TEST_F(Json, FailuresWriteNoDocument) {
    // The cases are an index past the three devices, an unknown serial, Half's faulted nickname,
    // Slow outlasting a 300 ms timeout, a third interface on the two-interface Box, an unparsable
    // speed, and Slow, which has no interfaces.
    const Args cases[] = {
        {"device", "get-name", "5", "--index"},
        {"device", "get-name", "7654321"},
        {"device", "get-nickname", "42"},
        {"--tcp-timeout", "300", "device", "get-name", "99999999"},
        {"interface", "get-nickname", "1234567", "2"},
        {"interface", "set-eth-config", "1234567", "1", "fast"},
        {"interface", "identify", "99999999", "0"},
    };
    for (const Args &args : cases) expect_failure(args);
}

TEST_F(Json, FirmwareUpdateKeepsItsProgressOnStandardError) {
    // Box's chunk_size is 1000, so the 4500-byte image is not a whole number of chunks.
    const std::string image = firmware_file(4500);
    expect_document({"device", "update-firmware", "1234567", image, "--no-progress"},
                    json::parse(R"({"updated": true, "bytes": 4500})"));

    // The same update with progress shown: the progress log must go only to standard error,
    // leaving one document on standard output.
    const Outcome shown = run_json({"device", "update-firmware", "1234567", image});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(only_document(shown, "update-firmware"), versioned(json::parse(R"({"updated": true, "bytes": 4500})")));
    EXPECT_NE(shown.err.find("] Successfully updated firmware ["), std::string::npos) << shown.err;

    // Half's finalize fails, and it is checked both with and without the progress log, because
    // expect_failure compares the two stderr streams after masking the times.
    expect_failure({"device", "update-firmware", "42", image});
    expect_failure({"device", "update-firmware", "--no-progress", "42", image});
    expect_failure({"device", "update-firmware", "1234567", "/nonexistent/fw.bin"});
    // The image is removed only when the test gets this far; a fatal failure earlier leaves it in
    // /tmp.
    std::remove(image.c_str());
}

// A fleet entry's error is named by the error's word, with the message the
// text shows, never by the error's debug form.
TEST_F(Json, FleetEntriesNameTheirErrorsByWord) {
    // The comma-separated serial list makes this a fleet command. Neither device has interface 5,
    // so both entries fail, the counts are 0 and 2, and the exit status is 1.
    const Outcome o = run_json({"interface", "set-eth-config", "1234567,42", "5", "100", "leader"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(only_document(o, "set-eth-config"), versioned(json::parse(R"({"devices": [
        {"index": 0, "serial_number": 1234567, "serial_number_text": "1234567", "ok": false,
         "error": {"kind": "InvalidInterface", "message": "Unable to find interface with index 5"}},
        {"index": 1, "serial_number": 42, "serial_number_text": "0000042", "ok": false,
         "error": {"kind": "InvalidInterface", "message": "Unable to find interface with index 5"}}],
        "succeeded": 0, "failed": 2})")));
}

// One document per result, one per line; a line that fails, and one with no
// result, adds none.
TEST_F(Json, InteractiveSessionWritesJsonLines) {
    // Of the seven lines, three give results. list-devices and the Slow get-name time out at 300
    // ms, rescan-devices writes no document, and quit ends the session.
    const Outcome o = run_json({"--tcp-timeout", "300", "interactive"},
                               "device get-name 1234567\n"
                               "list-devices\n"
                               "interface get-supported-eth-configs 42 0\n"
                               "device get-name 99999999\n"
                               "rescan-devices --mdns-timeout 500\n"
                               "interface get-tc10-state 1234567 0\n"
                               "quit\n");
    EXPECT_EQ(o.status, 0);
    std::istringstream lines(o.out);
    std::vector<json> documents;
    // Parsing without exceptions turns any non-JSON line on standard output into a discarded
    // value, which breaks the equality below.
    for (std::string line; std::getline(lines, line);) documents.push_back(json::parse(line, nullptr, false));
    const std::vector<json> expected{
        versioned(json::parse(R"({"name": "Box"})")), versioned(json::parse(R"({"supported": null})")),
        versioned(json::parse(R"({"state": "sleep_failed", "state_text": "Sleep Failed", "code": 2})"))};
    EXPECT_EQ(documents, expected) << o.out;
    // Each failing line prints its text error followed by the compact error object. The
    // list-devices failure belongs to no device, so its serial_number is null, while the get-name
    // failure names 99999999.
    EXPECT_EQ(o.err,
              "Encountered an error: ApiError(TcpStreamReadError(\"Failed to read packet header\"))\n"
              R"({"error":{"kind":"TcpStreamReadError","message":"Failed to read from a TCP stream with error: Failed to read packet header","serial_number":null},"schema_version":1})"
              "\n"
              "This interface does not support this operation\n"
              "Encountered an error: ApiError(TcpStreamReadError(\"Failed to read packet header\"))\n"
              R"({"error":{"kind":"TcpStreamReadError","message":"Failed to read from a TCP stream with error: Failed to read packet header","serial_number":99999999},"schema_version":1})"
              "\n");
}

// The text forms are pinned by the other suites; here only that --json is
// what switches.
TEST_F(Json, WithoutTheFlagOutputStaysText) {
    // The same Half query that gives the "unknown" document under --json here prints a single text
    // line.
    const Outcome o = ov_client_scan({"interface", "get-tc10-state", "42", "0"});
    EXPECT_EQ(o.out, "Tc10 State: Unknown (7)\n");
    EXPECT_EQ(o.status, 0);
}

}  // namespace
}  // namespace ov_cli_test
