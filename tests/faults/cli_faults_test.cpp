// Device misbehaviour seen by a person at the command line: the built
// program runs against a simulated device that shows one fault per row, and
// must print exactly the defined error lines, exit with status 1 and never
// hang (a short --tcp-timeout bounds every request).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "announced.hpp"
#include "cli_paths.hpp"
#include "firmware_fleet.hpp"

namespace ov_faults {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = sim::command;
using ov_cli_test::Outcome;

constexpr std::uint64_t kSerial = 1000000;

std::string failure(const std::string &message) {
    return "An error occurred: " + message + "\nError: UnsuccessfulExecution\n";
}
std::string protocol(const char *status) {
    return failure(std::string("Internal error An error ocurred in the protocol \"") + status + "\"");
}
std::string read_error(const char *text) {
    return failure(std::string("Failed to read from a TCP stream with error: ") + text);
}

std::string firmware_file() {
    static const std::string path = [] {
        std::string p = "/tmp/ov_faults_fw_" + std::to_string(::getpid()) + ".bin";
        std::ofstream(p, std::ios::binary) << std::string(3000, 'F');
        return p;
    }();
    return path;
}

// A FIFO nobody writes to: opening it to read would wait for a writer.
std::string fifo() {
    static const std::string path = [] {
        std::string p = "/tmp/ov_faults_fifo_" + std::to_string(::getpid());
        ::mkfifo(p.c_str(), 0600);
        return p;
    }();
    return path;
}

std::string not_regular(const std::string &path) {
    return failure("Failed to read file with error message: Failed to read file " + path +
                   ": not a regular file");
}

struct Row {
    const char *label;
    std::vector<sim::Fault> faults;
    std::vector<std::string> command;  // device subcommand; the serial number goes second
    std::string out;
    std::string err;
    int status;
};

std::ostream &operator<<(std::ostream &out, const Row &row) { return out << row.label; }

class CliFault : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { fleet = new AnnouncedFleet(1); }
    static void TearDownTestSuite() {
        delete fleet;
        fleet = nullptr;
        std::remove(firmware_file().c_str());
        std::remove(fifo().c_str());
    }
    void TearDown() override { fleet->simulator().clear_faults(0); }

    static AnnouncedFleet *fleet;
};
AnnouncedFleet *CliFault::fleet = nullptr;

Outcome run_device_command(const std::vector<std::string> &command) {
    std::vector<std::string> args{"--tcp-timeout", "300", "--mdns-timeout", "400", "device",
                                  command.front(), std::to_string(kSerial)};
    args.insert(args.end(), command.begin() + 1, command.end());
    return ov_cli_test::ov_client(args);
}

TEST_P(CliFault, ReportsTheDefinedErrorLinesAndStatus) {
    const Row &row = GetParam();
    for (const auto &fault : row.faults) fleet->simulator().add_fault(0, fault);
    const auto start = Clock::now();
    auto outcome = run_device_command(row.command);
    // One scan plus at most a few timed-out requests.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.status, row.status);

    // The device itself is unharmed: a fresh invocation works.
    fleet->simulator().clear_faults(0);
    auto again = run_device_command({"get-name"});
    EXPECT_EQ(again.out, "Fault Box 0\n");
    EXPECT_EQ(again.status, 0);
}

const std::string kInfoTail =
    "               EAN: 40-12345-67890-1\n"
    "     Serial Number: 1000000\n";

const Row kRows[] = {
    {"error_response", {sim::Fault::error_response(cmd::kDeviceGetName)}, {"get-name"}, "",
     protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"), 1},
    {"wrong_code", {sim::Fault::wrong_code(cmd::kDeviceGetName)}, {"get-name"}, "",
     protocol("OV_PROTOCOL_STATUS_PROTOCOL_ERROR"), 1},
    {"short_payload", {sim::Fault::short_payload(cmd::kDeviceGetName)}, {"get-name"}, "",
     protocol("OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE"), 1},
    {"close_mid_header", {sim::Fault::close_mid_header(cmd::kDeviceGetName)}, {"get-name"}, "",
     read_error("Failed to read packet header"), 1},
    {"close_mid_payload", {sim::Fault::close_mid_payload(cmd::kDeviceGetName)}, {"get-name"}, "",
     read_error("Failed to read remaining payload"), 1},
    {"silent", {sim::Fault::silent(cmd::kDeviceGetName)}, {"get-name"}, "",
     read_error("Failed to read packet header"), 1},
    {"delay_within_timeout", {sim::Fault::delay(cmd::kDeviceGetName, 50)}, {"get-name"},
     "Fault Box 0\n", "", 0},
    {"delay_beyond_timeout", {sim::Fault::delay(cmd::kDeviceGetName, 1500)}, {"get-name"}, "",
     read_error("Failed to read packet header"), 1},
    {"oversize_length", {sim::Fault::oversize_length(cmd::kDeviceGetName)}, {"get-name"}, "",
     read_error("Failed to read remaining payload"), 1},
    {"identify_failed", {sim::Fault::service_status(cmd::kDeviceIdentify, 3)}, {"identify"}, "",
     failure("Failed operation on device"), 1},
    {"identify_not_permitted", {sim::Fault::service_status(cmd::kDeviceIdentify, 4)}, {"identify"}, "",
     failure("Failed operation on device, not permitted"), 1},
    {"identify_not_supported", {sim::Fault::service_status(cmd::kDeviceIdentify, 5)}, {"identify"}, "",
     failure("Failed operation, not supported by this device"), 1},
    {"identify_unspecified", {sim::Fault::service_status(cmd::kDeviceIdentify, 2)}, {"identify"}, "",
     failure("Internal error Encountered an unspecified error"), 1},
    {"firmware_finalize_status", {sim::Fault::finalize_status(3)},
     {"update-firmware", "--no-progress", firmware_file()}, "", failure("Failed operation on device"),
     1},
    {"firmware_start_error_response", {sim::Fault::error_response(cmd::kFirmwareUpdateStart)},
     {"update-firmware", "--no-progress", firmware_file()}, "",
     protocol("OV_PROTOCOL_STATUS_SERVICE_API_ERROR"), 1},
    {"firmware_device_vanishes", {sim::Fault::close_after_chunk(1)},
     {"update-firmware", "--no-progress", firmware_file()}, "",
     read_error("Failed to read packet header"), 1},
    // Nothing reaches the device when the image cannot be read.
    {"firmware_file_missing", {sim::Fault::close(cmd::kFirmwareUpdateStart)},
     {"update-firmware", "--no-progress", "/nonexistent/fw.bin"}, "",
     failure("Failed to open file with error message: Failed to open file /nonexistent/fw.bin"), 1},
    // Only a regular file is read, and without waiting for a FIFO's writer.
    {"firmware_file_endless", {sim::Fault::close(cmd::kFirmwareUpdateStart)},
     {"update-firmware", "--no-progress", "/dev/zero"}, "", not_regular("/dev/zero"), 1},
    {"firmware_file_fifo", {sim::Fault::close(cmd::kFirmwareUpdateStart)},
     {"update-firmware", "--no-progress", fifo()}, "", not_regular(fifo()), 1},
    {"firmware_file_directory", {sim::Fault::close(cmd::kFirmwareUpdateStart)},
     {"update-firmware", "--no-progress", "/tmp"}, "", not_regular("/tmp"), 1},
    // An older firmware that never answers get-nickname: that field alone
    // falls back; every later request is answered on a new connection.
    {"get_info_silent_nickname", {sim::Fault::silent(cmd::kDeviceGetNickname)}, {"get-info"},
     "            Device: Fault Box 0\n"
     "          Nickname: FAILED TO READ NICKNAME\n" +
         kInfoTail +
         "   Manufactured on: 2023-11-14 22:13:20 UTC\n"
         "      PCB revision: C\n"
         "  Firmware version: 1.4.2\n"
         "Bootloader version: 1.0.0\n",
     "", 0},
    // Every identity request fails in its own way; get-info still prints the
    // block, with a fallback text for each failed value.
    {"get_info_fallbacks",
     {sim::Fault::error_response(cmd::kDeviceGetName),
      sim::Fault::wrong_code(cmd::kDeviceGetNickname),
      sim::Fault::short_payload(cmd::kGetManufacturingDate, 4),
      sim::Fault::short_payload(cmd::kGetPcbRevision),
      sim::Fault::silent(cmd::kGetFirmwareVersion),
      sim::Fault::oversize_length(cmd::kGetBootloaderVersion)},
     {"get-info"},
     "            Device: FAILED TO READ NAME\n"
     "          Nickname: FAILED TO READ NICKNAME\n" +
         kInfoTail +
         "   Manufactured on: FAILED TO GET MANUFACTURING DATE\n"
         "      PCB revision: UNABLE TO GET PCB REVISION\n"
         "  Firmware version: UNABLE TO GET FIRMWARE VERSION\n"
         "Bootloader version: UNABLE TO GET BOOTLOADER VERSION\n",
     "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CliFault, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.label); });

// A device that sends its answers one byte at a time, each byte well within
// the TCP timeout of the one before: every read of one answer counts against
// one deadline, so a command ends within about two TCP timeouts after the
// scan, whether the dribbled answer is a command's or one of those that open
// the device during the scan.
TEST(CliDribble, ADribbledAnswerCostsAboutOneTcpTimeout) {
    AnnouncedFleet fleet(1);
    const struct {
        const char *label;
        std::uint16_t command;
        std::vector<std::string> args;
    } cases[] = {
        {"get-name", cmd::kDeviceGetName, {"device", "get-name", std::to_string(kSerial)}},
        {"opening", cmd::kGetSerialNumber, {"list-devices"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fleet.simulator().clear_faults(0);
        // 250 ms a byte: the name's answer would take 4.2 s, the serial number's 3 s.
        fleet.simulator().add_fault(0, sim::Fault::dribble(c.command, 250));
        std::vector<std::string> args{"--tcp-timeout", "300", "--mdns-timeout", "400"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto start = Clock::now();
        const auto outcome = ov_cli_test::ov_client(args);
        EXPECT_LT(Clock::now() - start, 2s) << outcome.out << outcome.err;
    }
}

// --trace tells a device that said nothing from one that hung up, and shows
// the connection opened again for the next request.
TEST(CliTrace, ATimeoutAndAClosedConnectionGetLinesOfTheirOwn) {
    AnnouncedFleet fleet(1);
    const std::string serial = std::to_string(kSerial);
    const auto traced = [&](const std::vector<std::string> &command) {
        std::vector<std::string> args{"--trace", "--tcp-timeout", "300", "--mdns-timeout", "400", "device"};
        args.insert(args.end(), command.begin(), command.end());
        return ov_cli_test::ov_client(args).err;
    };
    const struct {
        const char *label;
        sim::Fault fault;
        std::vector<std::string> command;
        std::vector<std::string> lines;  // each at the end of a trace line
        std::vector<std::string> absent;
    } cases[] = {
        {"silent", sim::Fault::silent(cmd::kDeviceGetName), {"get-name", serial},
         {" 1000000 !! get-name: no answer within 300 ms\n"}, {"closed by peer"}},
        {"closed", sim::Fault::close(cmd::kDeviceGetName), {"get-name", serial},
         {" 1000000 !! get-name: connection closed by peer\n"}, {"no answer"}},
        {"silent nickname", sim::Fault::silent(cmd::kDeviceGetNickname), {"get-info", serial},
         {" 1000000 !! get-nickname: no answer within 300 ms\n",
          " 1000000 !! get-manufacturing-date: connection opened again (no earlier answer within 300 ms)\n"},
         {"closed by peer", "not opened again"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fleet.simulator().clear_faults(0);
        fleet.simulator().add_fault(0, c.fault);
        const std::string err = traced(c.command);
        for (const std::string &line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << line << err;
        for (const std::string &text : c.absent) EXPECT_EQ(err.find(text), std::string::npos) << text << err;
    }
}

// A name that is not UTF-8 cannot be read, in the text output and in JSON
// alike: the command fails with the encoding error, and get-info shows the
// value as missing, with that error.
TEST(CliText, ANameThatIsNotUtf8CannotBeRead) {
    sim::DeviceSpec spec;
    spec.name = "Bo\xffx";
    AnnouncedFleet fleet(std::vector<sim::DeviceSpec>{spec});
    const std::string serial = std::to_string(spec.serial_number);
    const std::string err = protocol("OV_PROTOCOL_STATUS_INVALID_UTF8_STRING");
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"--mdns-timeout", "400", "device", "get-name", serial};
        if (json) args.insert(args.begin(), "--json");
        const auto outcome = ov_cli_test::ov_client(args);
        EXPECT_EQ(outcome.out, "") << json;
        // With --json the error lines are followed by the error object.
        const std::string object =
            R"({"error":{"kind":"ApiError","message":"Internal error An error ocurred in the protocol \"OV_PROTOCOL_STATUS_INVALID_UTF8_STRING\"","serial_number":)" +
            serial + R"(},"schema_version":1})"
            "\n";
        EXPECT_EQ(outcome.err, json ? err + object : err) << json;
        EXPECT_EQ(outcome.status, 1) << json;
    }
    const auto info = ov_cli_test::ov_client({"--json", "--mdns-timeout", "400", "device", "get-info", serial});
    EXPECT_NE(info.out.find(R"("name":null)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(R"("name":{"kind":"ApiError","message":"Internal error An error ocurred in the )"
                            R"(protocol \"OV_PROTOCOL_STATUS_INVALID_UTF8_STRING\""})"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(info.status, 0);
}

std::string image_file(std::size_t size) {
    const std::string path = "/tmp/ov_faults_image_" + std::to_string(::getpid()) + "_" +
                             std::to_string(size) + ".bin";
    const auto image = firmware_image(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
}

// An update that cannot deliver the whole image ends in an error and status
// 1: after a rejected chunk (finalize still sent, the device holding only the
// bytes before that chunk), and for an image needing more chunks than a
// 16-bit index can number (no chunk sent, no finalize).
TEST(CliFirmwareFailures, AnImageNotSentWholeIsAFailedUpdate) {
    AnnouncedFleet fleet(firmware_fleet());
    auto &simulator = fleet.simulator();
    const struct {
        std::uint64_t serial_number;
        std::size_t size;
        std::string err;
        std::size_t chunks, finalizes, stored;
    } cases[] = {
        {kPicky, kPickyImageSize, failure("Failed operation on device"), 2, 1, kPickyStored},
        {kTiny, kTinyImageSize,
         failure("Internal error Image needs 65537 chunks of 1 bytes, more than the device can number"), 0,
         0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial_number);
        const auto index = simulator.find_by_serial(c.serial_number).value();
        simulator.clear_requests(index);
        const std::string path = image_file(c.size);
        const auto outcome = ov_cli_test::ov_client({"--mdns-timeout", "400", "device", "update-firmware",
                                                     "--no-progress", std::to_string(c.serial_number), path});
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateStart), 1u);
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateSendChunk), c.chunks);
        EXPECT_EQ(requests_of(simulator, index, cmd::kFirmwareUpdateFinalize), c.finalizes);
        const auto image = firmware_image(c.size);
        EXPECT_EQ(simulator.firmware_image(index), std::vector(image.begin(), image.begin() + c.stored));
        std::remove(path.c_str());
    }

    // The progress bar ends on the transfer failure, not on success.
    const std::string path = image_file(kPickyImageSize);
    const auto shown = ov_cli_test::ov_client(
        {"--mdns-timeout", "400", "device", "update-firmware", std::to_string(kPicky), path});
    EXPECT_NE(shown.err.find("] Failed during transfer, update aborted ["), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("Successfully updated firmware"), std::string::npos) << shown.err;
    EXPECT_TRUE(shown.err.ends_with(failure("Failed operation on device"))) << shown.err;
    EXPECT_EQ(shown.status, 1);
    std::remove(path.c_str());
}

// ov_client as a child whose output goes to files, so that the test can
// signal it while it runs.
class SignalledRun {
public:
    explicit SignalledRun(const std::vector<std::string> &args) {
        const std::string base = "/tmp/ov_faults_signal_" + std::to_string(::getpid());
        out_path_ = base + ".out";
        err_path_ = base + ".err";
        std::vector<std::string> argv{OV_CLIENT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out_path_.c_str(), "w", stdout) ||
                !std::freopen(err_path_.c_str(), "w", stderr))
                ::_exit(126);
            std::vector<char *> raw;
            for (std::string &a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~SignalledRun() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(out_path_.c_str());
        std::remove(err_path_.c_str());
    }
    void send(int signal) const { ::kill(pid_, signal); }
    // The raw wait status, or nullopt when the child did not end in time.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    std::string out() const { return read(out_path_); }
    std::string err() const { return read(err_path_); }

private:
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string out_path_, err_path_;
};

bool wait_for_chunks(const sim::Simulator &simulator, std::size_t device, std::size_t chunks) {
    for (int i = 0; i < 1000; ++i) {
        if (requests_of(simulator, device, cmd::kFirmwareUpdateSendChunk) >= chunks) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The first SIGINT or SIGTERM during an update starts no further device and
// stops each running transfer at its next chunk, without finalize: the
// devices keep their firmware, the summary (or the JSON document) tells
// every device's fate, and the status is 128 + the signal. A second signal
// ends the program at once.
TEST(CliInterrupts, AnInterruptedUpdateFinalizesNothingAndReportsEveryDevice) {
    const std::string output = "/tmp/ov_faults_interrupt_{serial}.bin";
    auto specs = sim::parse_fleet_json(R"({"defaults": {"chunk_size": 500, "chunk_latency_ms": 20,
        "firmware_output": ")" + output + R"("}, "devices": [
        {"serial_number": 4000000}, {"serial_number": 4000001}, {"serial_number": 4000002},
        {"serial_number": 4000003}]})");
    ASSERT_TRUE(specs.has_value()) << specs.error();
    AnnouncedFleet fleet(specs->devices);
    auto &simulator = fleet.simulator();
    // 40 chunks of 20 ms: every device takes 0.8 s.
    const std::string path = image_file(20000);
    auto written = [&](std::uint64_t serial) {
        std::string file = output;
        file.replace(file.find("{serial}"), 8, std::to_string(serial));
        return std::ifstream(file).good();
    };

    const struct {
        int signal;
        bool json;
    } cases[] = {{SIGINT, false}, {SIGTERM, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signal);
        for (std::size_t i = 0; i < 4; ++i) simulator.clear_requests(i);
        std::vector<std::string> args{"--mdns-timeout", "400"};
        if (c.json) args.push_back("--json");
        args.insert(args.end(), {"device", "update-firmware", "--all", "--parallel", "2", path});
        SignalledRun run(args);
        ASSERT_TRUE(wait_for_chunks(simulator, 0, 3));
        run.send(c.signal);
        const auto status = run.wait(5s);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << run.err();
        EXPECT_EQ(WEXITSTATUS(*status), 128 + c.signal);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(requests_of(simulator, i, cmd::kFirmwareUpdateFinalize), 0u) << i;
            EXPECT_FALSE(written(4000000 + i)) << i;
            EXPECT_EQ(requests_of(simulator, i, cmd::kFirmwareUpdateStart), i < 2 ? 1u : 0u) << i;
        }
        const std::string signal_name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_TRUE(run.err().find(failure("Interrupted by " + signal_name)) != std::string::npos) << run.err();
        if (!c.json) {
            EXPECT_EQ(run.out(),
                      "Summary: 0 of 4 devices succeeded\n"
                      "- 0 [S/N:4000000] interrupted, old firmware kept\n"
                      "- 1 [S/N:4000001] interrupted, old firmware kept\n"
                      "- 2 [S/N:4000002] not started\n"
                      "- 3 [S/N:4000003] not started\n");
        } else {
            const auto document = nlohmann::json::parse(run.out());
            EXPECT_EQ(document["failed"], 4);
            EXPECT_EQ(document["devices"][1]["error"]["kind"], "Cancelled");
            EXPECT_EQ(document["devices"][3]["error"]["kind"], "NotStarted");
        }
    }

    // In the interactive session Ctrl-C stops the running update the same
    // way and the prompt comes back.
    simulator.clear_requests(0);
    ov_cli_test::PtyProcess session({OV_CLIENT_PATH, "--mdns-timeout", "400", "interactive"});
    ASSERT_TRUE(session.wait_for_editor("$ "));
    session.send("device update-firmware 4000000 --no-progress " + path + "\r");
    ASSERT_TRUE(wait_for_chunks(simulator, 0, 2));
    session.send("\x03");
    EXPECT_TRUE(session.wait_for("Interrupted by SIGINT\r\n")) << session.output();
    ASSERT_TRUE(session.wait_for_editor("$ "));
    session.send("quit\r");
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
    EXPECT_EQ(requests_of(simulator, 0, cmd::kFirmwareUpdateFinalize), 0u);
    EXPECT_FALSE(written(4000000));

    // A second signal while the first waits for a slow chunk: ended at once.
    simulator.edit(0, [](sim::DeviceSpec &spec) { spec.chunk_latency_ms = 3000; });
    SignalledRun run({"--mdns-timeout", "400", "device", "update-firmware", "4000000", path});
    ASSERT_TRUE(wait_for_chunks(simulator, 0, 1));
    run.send(SIGINT);
    std::this_thread::sleep_for(100ms);
    run.send(SIGINT);
    const auto status = run.wait(1s);
    ASSERT_TRUE(status.has_value()) << "the second signal did not end the program";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    std::remove(path.c_str());
}

// In the interactive session Ctrl-C while any command runs stops that command
// at once, even one waiting for a slow answer, and the prompt comes back;
// the device answers the next command.
TEST(CliInterrupts, CtrlCStopsTheRunningCommandOfTheSession) {
    AnnouncedFleet fleet(1);
    auto &simulator = fleet.simulator();
    const std::string serial = std::to_string(kSerial);
    ov_cli_test::PtyProcess session(
        {OV_CLIENT_PATH, "--mdns-timeout", "400", "--tcp-timeout", "10000", "interactive"});
    ASSERT_TRUE(session.wait_for_editor("$ "));
    // Each waits for the answer to its `sent`-th request when Ctrl-C comes.
    const struct {
        const char *label;
        std::string line;
        std::uint64_t sent;
    } cases[] = {{"get-info", "device get-info " + serial, 1}, {"get-status", "device get-status " + serial, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        simulator.clear_faults(0);
        simulator.add_fault(0, sim::Fault::delay(cmd::kDeviceGetName, 3000).one_shot());
        simulator.add_fault(0, sim::Fault::delay(cmd::kInterfaceGetNickname, 3000).one_shot());
        const auto before = simulator.activity(0).requests_received;
        session.send(c.line + "\r");
        ASSERT_TRUE(simulator.wait_for_requests(0, before + c.sent, 8s));
        std::this_thread::sleep_for(200ms);
        const auto start = Clock::now();
        session.send("\x03");
        EXPECT_TRUE(session.wait_for("Interrupted by SIGINT\r\n", 2s)) << session.output();
        EXPECT_LT(Clock::now() - start, 2s);
        ASSERT_TRUE(session.wait_for_editor("$ "));
        // Nothing more of the command was asked for after the interrupt.
        EXPECT_EQ(simulator.activity(0).requests_received, before + c.sent);
    }
    EXPECT_EQ(session.output().find("Device:"), std::string::npos) << session.output();
    session.send("device get-name " + serial + "\r");
    EXPECT_TRUE(session.wait_for("Fault Box 0\r\n", 8s)) << session.output();
    ASSERT_TRUE(session.wait_for_editor("$ "));
    session.send("quit\r");
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
}

}  // namespace
}  // namespace ov_faults
