// Reaching devices that discovery cannot: a fleet that is not announced,
// opened by --address only; the frame trace of a whole firmware update;
// interfaces to browse chosen by name.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli_paths.hpp"
#include "simulator.hpp"

namespace ov_cli_test {
namespace {

using Args = std::vector<std::string>;

// Not announced: only --address finds these. Chunks of 1000 bytes, so a
// 2500-byte image goes in three.
constexpr const char *kHiddenFleet = R"({
  "devices": [
    {"name": "Far", "ean": "4012345678901", "serial_number": 2000001, "chunk_size": 1000,
     "announce": {"enabled": false}, "interfaces": [{"nickname": "a"}, {"nickname": "b"}]},
    {"name": "Near", "ean": "4012345678901", "serial_number": 2000000,
     "announce": {"enabled": false}, "interfaces": [{}]},
    {"name": "Early", "ean": "4000000000017", "serial_number": 2000002,
     "announce": {"enabled": false}, "interfaces": []}
  ]
})";

// Tests share one simulator of three unannounced devices; SetUp fails each test if it did not
// start.
class FieldUse : public ::testing::Test {
protected:
    // 3 is the number of devices in kHiddenFleet.
    static void SetUpTestSuite() { fleet_ = std::make_unique<SimulatorProcess>(kHiddenFleet, 3); }
    static void TearDownTestSuite() { fleet_.reset(); }
    void SetUp() override { ASSERT_TRUE(fleet_->ready()) << "the simulator did not start"; }

    // "--address", "127.0.0.1:port" for every device, in the simulator's order.
    static Args addresses() {
        // Builds one "--address" pair per simulator line, taking the text before the line's first
        // space as the address.
        Args out;
        for (const std::string &line : fleet_->lines()) {
            out.push_back("--address");
            out.push_back(line.substr(0, line.find(' ')));
        }
        return out;
    }

    // front is taken by value, so a caller's address list is reused unchanged across runs. The
    // command is appended after the options.
    static Outcome run(Args front, const Args &command, std::string_view input = {}) {
        front.insert(front.end(), command.begin(), command.end());
        return ov_client(std::move(front), input);
    }

    static std::unique_ptr<SimulatorProcess> fleet_;
};

std::unique_ptr<SimulatorProcess> FieldUse::fleet_;

// Differs from the given order Far, Near, Early: Early has the smallest EAN, and Near comes before
// Far, which share an EAN, with the smaller serial number.
constexpr const char *kListed =
    "- 0 [S/N:2000002] Early\n"
    "- 1 [S/N:2000000] Near\n"
    "- 2 [S/N:2000001] Far\n";

TEST_F(FieldUse, GivenAddressesAreOpenedSortedAndWithoutBrowsing) {
    // With no --address the scan finds none of these devices, and an empty list still exits 0.
    const Outcome browsed = ov_client_scan({"list-devices"});
    EXPECT_EQ(browsed.out, "");
    EXPECT_EQ(browsed.status, 0);

    const Outcome listed = run(addresses(), {"list-devices"});
    EXPECT_EQ(listed.out, kListed);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);

    // No browse is made: a long scan time costs nothing.
    Args slow_scan = addresses();
    // A 20000 ms mDNS timeout would break the 5 s bound below if any browse ran.
    slow_scan.insert(slow_scan.begin(), {"--mdns-timeout", "20000"});
    const auto start = std::chrono::steady_clock::now();
    const Outcome quick = run(slow_scan, {"device", "get-name", "2000001"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(quick.out, "Far\n");

    // An address where nothing listens gets the scan's diagnostic line; the
    // others are still there. A name is looked up.
    Args with_dead = addresses();
    with_dead.insert(with_dead.end(), {"--address", "127.0.0.1:1"});
    // with_dead[1] is the value after the first --address. Its host is replaced by localhost,
    // keeping ":port", so Far is reached through a host name that must be resolved.
    with_dead[1] = "localhost" + with_dead[1].substr(with_dead[1].find(':'));
    const Outcome partial = run(with_dead, {"list-devices"});
    // The failed connection is reported on standard output before the listing, and the three live
    // devices keep their usual order.
    EXPECT_EQ(partial.out, std::string("Failed to connect to device NetworkError\n") + kListed);
    EXPECT_EQ(partial.err,
              "An error occurred: 1 of the named devices could not be opened\nError: UnsuccessfulExecution\n");
    EXPECT_EQ(partial.status, 1);
}

// A named device that could not be opened is work not done: the command
// runs on the others and the run fails; over --all it is a failed entry.
TEST_F(FieldUse, NamedDevicesThatCannotBeOpenedFailTheRun) {
    Args with_dead = addresses();
    with_dead.insert(with_dead.end(), {"--address", "127.0.0.1:1"});
    // Only Far is named, yet the unopened address still fails the run after Far's name is printed.
    const Outcome one = run(with_dead, {"device", "get-name", "2000001"});
    EXPECT_EQ(one.out, "Failed to connect to device NetworkError\nFar\n");
    EXPECT_EQ(one.err,
              "An error occurred: 1 of the named devices could not be opened\nError: UnsuccessfulExecution\n");
    EXPECT_EQ(one.status, 1);

    const Outcome text = run(with_dead, {"device", "get-status", "--all"});
    EXPECT_TRUE(text.out.starts_with("Failed to connect to device NetworkError\n")) << text.out;
    // Under --all the summary has one line per device. The unopened one is identified by its
    // address, since it has no serial number.
    EXPECT_TRUE(text.out.ends_with("Summary: 3 of 4 devices succeeded\n"
                                   "- 0 [S/N:2000002] ok\n- 1 [S/N:2000000] ok\n- 2 [S/N:2000001] ok\n"
                                   "- [127.0.0.1:1] not opened: A network error occurred\n"))
        << text.out;
    EXPECT_EQ(text.err, "An error occurred: 1 of the devices failed\nError: UnsuccessfulExecution\n");
    EXPECT_EQ(text.status, 1);

    const Outcome fleet = run(with_dead, {"--json", "device", "get-info", "--all"});
    EXPECT_EQ(fleet.status, 1);
    const auto document = nlohmann::json::parse(fleet.out);
    EXPECT_EQ(document["succeeded"], 3);
    EXPECT_EQ(document["failed"], 1);
    ASSERT_EQ(document["devices"].size(), 4u);
    // The unopened address is the last of the four entries.
    const auto &dead = document["devices"][3];
    EXPECT_EQ(dead["address"], "127.0.0.1:1");
    EXPECT_FALSE(dead["ok"]);
    EXPECT_TRUE(dead["serial_number"].is_null());
    EXPECT_EQ(dead["error"]["kind"], "NetworkError");
    // Standard error: the text lines, and an object per failure.
    std::vector<nlohmann::json> objects;
    std::istringstream lines(fleet.err);
    // Only lines starting with "{" are parsed as JSON; the text error lines between them are
    // skipped.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{")) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 3u) << fleet.err;
    for (const auto &object : objects) EXPECT_TRUE(object["error"]["serial_number"].is_null()) << object;
    EXPECT_EQ(objects[0]["error"]["address"], "127.0.0.1:1");
    EXPECT_EQ(objects[0]["error"]["kind"], "NetworkError");
    EXPECT_EQ(objects[0]["error"]["message"], "A network error occurred");
    // The open failure is reported twice with identical objects; the third object reports the
    // whole run's failure.
    EXPECT_EQ(objects[1], objects[0]);
    EXPECT_EQ(objects[2]["error"]["kind"], "SomeDevicesFailed");
    EXPECT_EQ(objects[2]["error"]["message"], "1 of the devices failed");
    EXPECT_NE(fleet.err.find("An error occurred: 1 of the devices failed\n"), std::string::npos);
}

TEST_F(FieldUse, EveryCommandWorksOnGivenAddresses) {
    const struct {
        Args command;
        std::string out;
    } cases[] = {
        {{"device", "get-info", "2000000"}, "            Device: Near\n"},
        {{"device", "get-status", "--index", "2"}, "Interface 0: a\n"},
        {{"interface", "get-nickname", "2000001", "1"}, "b\n"},
        {{"interface", "get-eth-config", "2000000", "0"}, "\tSpeeds: "},
    };
    for (const auto &c : cases) {
        // Only the start of each output is compared. --index 2 is Far, third in kListed, whose
        // first interface is a.
        const Outcome o = run(addresses(), c.command);
        EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << c.command.front() << " " << c.command[1];
        EXPECT_EQ(o.status, 0) << o.err;
    }

    // The interactive session opens them again on rescan.
    const Outcome session =
        run(addresses(), {"interactive"}, "list-devices\nrescan-devices\ndevice get-name 2000002\nquit\n");
    EXPECT_EQ(session.out, std::string(kListed) + "Early\n");
    EXPECT_EQ(session.status, 0) << session.err;
}

TEST_F(FieldUse, MalformedAddressesAreParseErrorsThatNameThem) {
    const struct {
        const char *address;
        const char *why;
    } cases[] = {
        {"127.0.0.1", "port missing"},
        {"127.0.0.1:", "port missing"},
        {"127.0.0.1:70000", "port 70000 is out of range"},
        {"127.0.0.1:http", "port \"http\" is not a number"},
        {"::1:4000", "an IPv6 address needs brackets: [ADDRESS]:PORT"},
        {"[::1:4000", "\"]\" missing"},
        {"[127.0.0.1]:4000", "brackets hold an IPv6 address"},
        {":4000", "host missing"},
        {"a b:4000", "\"a b\" is not a host name"},
    };
    for (const auto &c : cases) {
        const Outcome o = ov_client({"--address", c.address, "list-devices"});
        // Status 2 sets these argument errors apart from run failures. The message quotes the
        // address and gives the reason, and nothing goes to standard output.
        EXPECT_EQ(o.status, 2) << c.address;
        EXPECT_NE(o.err.find(std::string("invalid address '") + c.address + "': " + c.why), std::string::npos)
            << o.err;
        EXPECT_EQ(o.out, "");
    }
    // --address together with --interface is refused the same way.
    const Outcome both = ov_client({"--address", "127.0.0.1:4000", "--interface", "lo", "list-devices"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--address excludes --interface"), std::string::npos) << both.err;
}

TEST_F(FieldUse, NamedInterfacesThatCannotBeBrowsedAreErrorsThatNameThem) {
    const Outcome unknown = ov_client({"--interface", "nosuch0", "list-devices"});
    // An interface name that does not exist exits 1, a run failure, not the argument-error status
    // 2.
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Network interface \"nosuch0\" does not exist"), std::string::npos)
        << unknown.err;
    // Loopback joins when named: the announced simulator of other suites is
    // not running here, so the list is simply empty, not an error.
    const Outcome loopback = ov_client({"--mdns-timeout", "200", "--interface", "lo", "list-devices"});
    EXPECT_EQ(loopback.status, 0) << loopback.err;
}

// One trace line: time, device, direction, code, name, length, bytes.
struct TracedFrame {
    // The device token as printed: the serial number once known, otherwise the address.
    std::string device;
    std::string direction;
    unsigned code = 0;
    std::string name;
    std::size_t length = 0;
    // The byte list as printed: a space and two hex digits per byte.
    std::string hex;
};

std::vector<TracedFrame> traced_frames(const std::string &err) {
    // Fields in order: timestamp with microseconds and Z, device, arrow, four-hex-digit code, name
    // with an optional " response", byte count, byte list. Static, so the pattern is compiled
    // once.
    static const std::regex line(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (\S+) (->|<-) 0x([0-9a-f]{4}) ([a-z0-9-]+(?: response)?) (\d+) bytes:((?: [0-9a-f]{2})*)$)");
    std::vector<TracedFrame> out;
    std::istringstream lines(err);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        // Lines that do not match, such as error text, are skipped.
        if (!std::regex_match(text, m, line)) continue;
        // The code is parsed in base 16 and the byte count in base 10.
        out.push_back({m[1], m[2], static_cast<unsigned>(std::stoul(m[3], nullptr, 16)), m[4],
                       std::stoul(m[5]), m[6]});
    }
    return out;
}

// Formats each byte as a space and two lowercase hex digits, matching the trace's byte list. The
// four-character buffer holds those three characters and the terminator.
std::string hex_of(const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, " %02x", b);
        out += two;
    }
    return out;
}

TEST_F(FieldUse, TraceShowsEveryFrameOfAFirmwareUpdateAndChangesNothingElse) {
    std::string image(2500, '\0');
    // Bytes i*7 truncated to a char vary with position: byte 0 is 0 but byte 1000 is 7000 mod 256
    // = 88, so a chunk sent from the wrong offset would not match.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    const std::string path = "/tmp/ov_cli_trace_firmware.bin";
    std::ofstream(path, std::ios::binary) << image;

    Args front = addresses();
    const Args command{"device", "update-firmware", "2000001", path, "--no-progress"};
    // A run without --trace gives the standard output the traced run must equal.
    const Outcome plain = run(front, command);
    front.insert(front.begin(), "--trace");
    const Outcome traced = run(front, command);
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.status, 0);
    EXPECT_EQ(plain.status, 0);

    // The three devices open in any order; then the update on Far alone.
    const auto frames = traced_frames(traced.err);
    std::vector<TracedFrame> update;
    // Codes 49 to 54 keep only update requests and their answers, dropping the opening frames,
    // whose order varies.
    for (const auto &f : frames)
        if (f.code >= 49 && f.code <= 54) update.push_back(f);
    // 2500 bytes in 1000-byte chunks gives 1000, 1000 and 500. With start and finalize that makes
    // five requests, each answered, so 10 frames.
    ASSERT_EQ(update.size(), 10u) << traced.err;
    const struct {
        const char *direction;
        unsigned code;
        const char *name;
    } expected[] = {
        {"->", 49, "firmware-update-start"},           {"<-", 50, "firmware-update-start response"},
        {"->", 51, "firmware-update-send-chunk"},      {"<-", 52, "firmware-update-send-chunk response"},
        {"->", 51, "firmware-update-send-chunk"},      {"<-", 52, "firmware-update-send-chunk response"},
        {"->", 51, "firmware-update-send-chunk"},      {"<-", 52, "firmware-update-send-chunk response"},
        {"->", 53, "firmware-update-finalize"},        {"<-", 54, "firmware-update-finalize response"},
    };
    for (std::size_t i = 0; i < update.size(); ++i) {
        // By now Far's serial number is known, so frames carry 2000001 instead of an address.
        EXPECT_EQ(update[i].device, "2000001") << i;
        EXPECT_EQ(update[i].direction, expected[i].direction) << i;
        EXPECT_EQ(update[i].code, expected[i].code) << i;
        EXPECT_EQ(update[i].name, expected[i].name) << i;
        // Three characters per byte ties the printed byte count to the byte list.
        EXPECT_EQ(update[i].hex.size(), update[i].length * 3) << i;
    }
    // start: a zero byte, then the image size, little-endian, in 4 bytes.
    EXPECT_EQ(update[0].hex, " 31 00 05 00 00 c4 09 00 00");
    // Each chunk: header, chunk index, length, then exactly its bytes.
    const std::size_t sizes[] = {1000, 1000, 500};
    std::size_t offset = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        // Chunk requests sit at positions 2, 4 and 6, each followed by its answer.
        const TracedFrame &chunk = update[2 + 2 * k];
        const std::string bytes = image.substr(offset, sizes[k]);
        // A header comes before the data, so the frame is at least as long as its chunk.
        ASSERT_GE(chunk.length, sizes[k]);
        // The chunk's bytes must end the frame, taken from offsets 0, 1000 and 2000.
        EXPECT_EQ(chunk.hex.substr(chunk.hex.size() - bytes.size() * 3), hex_of(bytes)) << "chunk " << k;
        offset += sizes[k];
    }
    // Every request has its answer: as many sent frames as received ones.
    std::size_t sent = 0;
    for (const auto &f : frames) sent += f.direction == "->";
    // Sent frames doubled must equal all frames, counting the opening exchanges as well.
    EXPECT_EQ(sent * 2, frames.size());
    // Opening each device shows under its address until its serial is known.
    EXPECT_NE(traced.err.find("127.0.0.1:"), std::string::npos);
    // Removes the image written at the start.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace ov_cli_test
