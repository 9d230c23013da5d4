// The request exchange on a live connection: broken and odd answers, the
// stream timeouts, signals, the timeout guard, poisoning and the lifetime of
// a connection shared by a device and its interfaces.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "doubling_peer.hpp"
#include "sim_fixture.hpp"

namespace ov_test {
namespace {

using Kind = client::Error::Kind;
using ExchangeTest = SimFixture;

// Each case adds and opens its own device, so one broken connection does not carry into the next
// case. A close before or instead of the header fails the header read. A close after it fails the
// payload read.
TEST_F(ExchangeTest, BrokenAnswersFailWithTheReadStep) {
    const struct {
        sim::Fault fault;
        const char *text;
    } cases[] = {
        {sim::Fault::close_mid_header(sim::command::kDeviceGetName), "Failed to read packet header"},
        {sim::Fault::close_mid_payload(sim::command::kDeviceGetName),
         "Failed to read remaining payload"},
        {sim::Fault::close(sim::command::kDeviceGetName), "Failed to read packet header"},
    };
    for (const auto &c : cases) {
        const auto d = add();
        const auto device = open(d);
        simulator.add_fault(d, c.fault);
        EXPECT_EQ(device.get_name(), std::unexpected(error(Kind::TcpStreamReadError, c.text)));
    }
}

// The first get_name loses the connection. Stopping the device means no new connection can be made
// either.
TEST_F(ExchangeTest, WritingToAClosedConnectionNamesTheOperation) {
    const auto d = add();
    const auto device = open(d);
    simulator.add_fault(d, sim::Fault::close(sim::command::kDeviceGetName));
    ASSERT_FALSE(device.get_name());
    // The peer is gone and cannot be reached again: the request is not sent.
    ASSERT_TRUE(simulator.stop_device(d));
    // The write error's text names the operation by its catalogue label, the same kind of closure
    // label the Operations test checks.
    EXPECT_EQ(failure(device.get_name()),
              error(Kind::TcpStreamWriteError,
                    "Failed to send ov_sdk_client::device::Device::get_name::{{closure}} request"));
}

// Short only for the request whose answer is late or missing, so that a
// loaded machine does not make the other requests time out.
void set_read_timeout(const client::Device &device, client::Duration timeout) {
    // The helper locks the shared connection and sets the timeout on its stream directly. It
    // returns void because gtest's ASSERT macros can only be used in void functions.
    ASSERT_TRUE((*device.connection()->lock())->stream.set_read_timeout(timeout));
}

// A 200 ms read timeout against an answer delayed 400 ms makes the first nickname request fail at
// the header. The two interfaces have different nicknames, so a late answer taken for a later
// request would show up as the wrong text.
TEST_F(ExchangeTest, ALateAnswerIsDiscardedAndEveryLaterRequestGetsItsOwn) {
    sim::DeviceSpec spec;
    spec.interfaces[0].nickname = "port zero";
    spec.interfaces[1].nickname = "port one";
    const auto d = add(spec);
    const auto device = open(d);
    const auto interfaces = device.get_interfaces().value();
    set_read_timeout(device, client::Duration::from_millis(200));
    // The delay applies only to the first nickname request; the ones in the loop below answer at
    // once.
    simulator.add_fault(d, sim::Fault::delay(sim::command::kInterfaceGetNickname, 400).one_shot());
    EXPECT_EQ(interfaces[0].get_nickname(),
              std::unexpected(error(Kind::TcpStreamReadError, "Failed to read packet header")));
    // The late answer arrives while the next request waits for it; each of
    // the next requests gets its own answer, on the same connection.
    set_read_timeout(device, kTimeout);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(interfaces[1].get_nickname(), "port one");
        EXPECT_EQ(interfaces[0].get_nickname(), "port zero");
        EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);
    }
    // Still one open connection after three rounds: the late answer was handled on the original
    // connection, without a reconnect.
    EXPECT_EQ(simulator.activity(d).connections_open, 1u);
}

// An answer that never comes is not waited for behind the next request
// beyond the drain window: that request goes out on a new connection.
TEST_F(ExchangeTest, AnAnswerThatNeverComesCostsTheNextRequestOneDrainWindow) {
    const auto d = add();
    const auto device = open(d);
    set_read_timeout(device, client::Duration::from_millis(200));
    // This request gets no answer at all. The 2 s bound on the next request and the second
    // accepted connection show the wait was cut off and the request was sent again elsewhere.
    simulator.add_fault(d, sim::Fault::silent(sim::command::kDeviceGetName).one_shot());
    EXPECT_EQ(device.get_name(),
              std::unexpected(error(Kind::TcpStreamReadError, "Failed to read packet header")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.get_pcb_revision(), sim::DeviceSpec{}.pcb_revision);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(simulator.activity(d).connections_accepted, 2u);
}

TEST_F(ExchangeTest, AnAnswerDribbledSlowerThanTheTimeoutFailsWithinAboutOneTimeout) {
    // The timeout is the one the device was opened with: set before the
    // stream moved into its connection, it must still bound every read.
    const auto timeout = client::Duration::from_millis(500);
    const auto d = add();
    // Every read is bounded by the timeout given at open, set before the stream moved into its
    // connection.
    const auto device = open(d, timeout);
    // Every byte of the answer comes within the timeout of the one before;
    // the whole answer (29 bytes) would take 7 s.
    simulator.add_fault(d, sim::Fault::dribble(sim::command::kDeviceGetName, 250).one_shot());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.get_name());
    // 1500 ms is three times the 500 ms timeout, so the whole answer is bounded near one timeout,
    // not one timeout per byte.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The rest of that answer, still coming, is waited for one drain window
    // at most; then the next request goes out on a new connection.
    const auto next = std::chrono::steady_clock::now();
    EXPECT_EQ(device.get_firmware_version(), sim::DeviceSpec{}.firmware_version);
    // 2500 ms allows for the drain window plus opening a new connection.
    EXPECT_LT(std::chrono::steady_clock::now() - next, 2500ms);
}

// A device that answers one request twice: the second copy has arrived
// before the next request goes out, and is thrown away (and shown as such)
// instead of being taken for that request's answer.
TEST_F(ExchangeTest, AnAnswerSentTwiceIsNotTakenForTheNextOne) {
    const struct {
        const char *label;
        std::chrono::milliseconds gap;
    } cases[] = {{"copy in the same write", 0ms}, {"copy in a later write", 30ms}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const auto d = add();
        DoublingPeer peer(simulator.port(d), sim::command::kDeviceGetName, c.gap);
        // A fresh counter per case, so the count below belongs to that case alone.
        std::atomic<int> unasked{0};
        // Only frames that are both discarded and unasked are counted, which are the duplicate
        // copies.
        auto observer = std::make_shared<const client::Observer>([&](const client::Event &event) {
            if (const auto *f = std::get_if<client::FrameEvent>(&event); f && f->discarded && f->unasked)
                ++unasked;
        });
        client::IpAddress ip;
        ip.bytes = {127, 0, 0, 1};
        // The socket is connected by hand to the peer rather than to the simulator, so every
        // exchange passes through DoublingPeer.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(peer.port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa), 0);
        auto device = client::Device::create(client::SocketAddress(ip, peer.port()), client::TcpStream(fd),
                                             kTimeout, observer);
        ASSERT_TRUE(device);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(device->get_name(), sim::DeviceSpec{}.name);
            // The sleep outlasts the gap, so the copy is already waiting on the socket when the
            // firmware-version request goes out.
            std::this_thread::sleep_for(c.gap + 150ms);
            EXPECT_EQ(device->get_firmware_version(), sim::DeviceSpec{}.firmware_version);
        }
        // One copy per round, over two rounds.
        EXPECT_EQ(unasked.load(), 2);
    }
}

TEST_F(ExchangeTest, EmptyAnswerEndsAfterTheHeader) {
    const auto d = add();
    const auto device = open(d);
    // The device answers with an error status and an empty payload, which maps to an ApiError
    // naming OV_PROTOCOL_STATUS_SERVICE_API_ERROR.
    simulator.add_fault(d, sim::Fault::error_response(sim::command::kDeviceGetName).one_shot());
    EXPECT_EQ(device.get_name(),
              std::unexpected(error(Kind::ApiError,
                                    "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_SERVICE_API_ERROR\"")));
    // Nothing of the empty answer was left behind or read ahead.
    EXPECT_EQ(device.get_firmware_version(), sim::DeviceSpec{}.firmware_version);
}

TEST_F(ExchangeTest, OversizeAnswerIsSwallowedAndTheConnectionStaysInStep) {
    const auto d = add();
    const auto device = open(d);
    // Each declared length is tried once. After each failure, the next get_name must still get the
    // real name.
    for (std::uint32_t length : {4093u, 5000u, 65535u}) {
        simulator.add_fault(d, sim::Fault::oversize_length(sim::command::kDeviceGetName, length).one_shot());
        EXPECT_EQ(device.get_name(),
                  std::unexpected(error(Kind::TcpStreamReadError, "Failed to read remaining payload")))
            << length;
        EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name) << length;
    }
}

TEST_F(ExchangeTest, WrongOrShortAnswersAreProtocolErrors) {
    const auto d = add();
    const auto device = open(d);
    // An answer carrying the wrong command code is a protocol error.
    simulator.add_fault(d, sim::Fault::wrong_code(sim::command::kDeviceGetName).one_shot());
    EXPECT_EQ(device.get_name(),
              std::unexpected(error(Kind::ApiError,
                                    "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_PROTOCOL_ERROR\"")));
    // A payload shorter than the answer needs fails as a read beyond the payload. The get_name
    // after both must still get the real name.
    simulator.add_fault(d, sim::Fault::short_payload(sim::command::kGetFeatureEan).one_shot());
    EXPECT_EQ(device.get_feature_ean(),
              std::unexpected(error(
                  Kind::ApiError,
                  "An error ocurred in the protocol \"OV_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE\"")));
    EXPECT_EQ(device.get_name(), sim::DeviceSpec{}.name);
}

// Link state 7 and interface type 1 cannot be decoded. With no observer, each failure is printed
// as one line on stdout and get_status returns NotImplemented.
TEST_F(ExchangeTest, UndecodableValuesPrintAndReportNotImplemented) {
    sim::DeviceSpec spec;
    spec.interfaces.at(0).link_state = 7;
    spec.interfaces.at(1).type = 1;
    const auto d = add(spec);
    const auto interfaces = open(d).get_interfaces().value();
    testing::internal::CaptureStdout();
    EXPECT_EQ(interfaces[0].get_status(), std::unexpected(error(Kind::NotImplemented)));
    EXPECT_EQ(interfaces[1].get_status(), std::unexpected(error(Kind::NotImplemented)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Conversion error not implemented, \"Failed to convert ov_eth_link_state_t to EthLinkState\"\n"
              "Conversion error not implemented, \"Encountered unknown interface type _OV_INTERFACE_RESERVED_1\"\n");
}

// What an observer was told, copied out of the events.
struct Seen {
    client::FrameEvent::Direction direction;
    client::Operation operation;
    std::optional<std::uint64_t> serial;
    std::vector<std::uint8_t> bytes;
    bool discarded;
};

// With an observer, the same conversion failure and the late answer arrive only as events, and
// stdout stays empty. The open's three exchanges carry no serial number, because it is known only
// once its answer is read. From GetNumInterfaces on, every frame carries 4242.
TEST_F(ExchangeTest, TheObserverSeesEveryFrameAndEventAndNothingIsPrinted) {
    sim::DeviceSpec spec;
    spec.interfaces.at(0).link_state = 7;
    spec.serial_number = 4242;
    const auto d = add(spec);
    std::vector<Seen> frames;
    std::vector<std::string> conversions;
    auto observer = std::make_shared<const client::Observer>([&](const client::Event &event) {
        if (const auto *f = std::get_if<client::FrameEvent>(&event))
            frames.push_back({f->direction, f->operation, f->serial_number, {f->bytes.begin(), f->bytes.end()},
                              f->discarded});
        if (const auto *c = std::get_if<client::ConversionNotImplemented>(&event)) conversions.push_back(c->text);
    });
    testing::internal::CaptureStdout();
    auto opened = client::Device::create(address(d), connect(d), kTimeout, observer);
    ASSERT_TRUE(opened);
    const auto interfaces = opened->get_interfaces().value();
    EXPECT_EQ(interfaces[0].get_status(), std::unexpected(error(Kind::NotImplemented)));
    // The short timeout is set after get_status, so only the delayed name request can time out.
    set_read_timeout(*opened, client::Duration::from_millis(200));
    simulator.add_fault(d, sim::Fault::delay(sim::command::kDeviceGetName, 400).one_shot());
    EXPECT_FALSE(opened->get_name());
    set_read_timeout(*opened, kTimeout);
    EXPECT_EQ(opened->get_firmware_version(), sim::DeviceSpec{}.firmware_version);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    using D = client::FrameEvent::Direction;
    using O = client::Operation;
    const struct {
        D direction;
        O operation;
        std::uint16_t code;
        bool serial_known;
        bool discarded;
    } expected[] = {
        {D::Sent, O::GetVersion, 1, false, false},
        {D::Received, O::GetVersion, 2, false, false},
        {D::Sent, O::GetEan, 39, false, false},
        {D::Received, O::GetEan, 40, false, false},
        {D::Sent, O::GetSerialNumber, 29, false, false},
        {D::Received, O::GetSerialNumber, 30, false, false},
        {D::Sent, O::GetNumInterfaces, 13, true, false},
        {D::Received, O::GetNumInterfaces, 14, true, false},
        {D::Sent, O::InterfaceGetStatus, 19, true, false},
        {D::Received, O::InterfaceGetStatus, 20, true, false},
        {D::Sent, O::GetName, 3, true, false},
        // The late name answer, read and thrown away before the next request.
        {D::Received, O::GetFirmwareVersion, 4, true, true},
        {D::Sent, O::GetFirmwareVersion, 33, true, false},
        {D::Received, O::GetFirmwareVersion, 34, true, false},
    };
    // Sizes are asserted first, so the indexed loop cannot run past either array.
    ASSERT_EQ(frames.size(), std::size(expected));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Seen &f = frames[i];
        EXPECT_EQ(f.direction, expected[i].direction) << i;
        EXPECT_EQ(f.operation, expected[i].operation) << i;
        ASSERT_GE(f.bytes.size(), 4u) << i;
        // The first two bytes are the command code, low byte first.
        EXPECT_EQ(f.bytes[0] | f.bytes[1] << 8, expected[i].code) << i;
        // Bytes 2 and 3 hold the payload length, low byte first, so each frame is the 4-byte
        // header plus exactly that payload.
        EXPECT_EQ(f.bytes.size(), 4u + (f.bytes[2] | f.bytes[3] << 8)) << i;
        EXPECT_EQ(f.serial, expected[i].serial_known ? std::optional<std::uint64_t>(4242) : std::nullopt) << i;
        EXPECT_EQ(f.discarded, expected[i].discarded) << i;
    }
    EXPECT_EQ(conversions, std::vector<std::string>{"Failed to convert ov_eth_link_state_t to EthLinkState"});
}

TEST(Operations, NamesAndCodesAreOneCatalogue) {
    // operation_info and command_name read one catalogue. command_name also reports through its
    // pointer whether the code is an answer: 54 is, 81 is not. The pointer argument may be left
    // out, and an unknown code such as 1000 gives nullopt.
    EXPECT_EQ(client::operation_info(client::Operation::GetName).name, "get-name");
    EXPECT_EQ(client::operation_info(client::Operation::InterfaceSendTc10Command).command, 77);
    bool response = false;
    EXPECT_EQ(client::command_name(54, &response), "firmware-update-finalize");
    EXPECT_TRUE(response);
    EXPECT_EQ(client::command_name(81, &response), "get-nickname");
    EXPECT_FALSE(response);
    EXPECT_EQ(client::command_name(0xBAAD, &response), "error response");
    EXPECT_EQ(client::command_name(1000), std::nullopt);
    // Error texts keep the labels they have always carried.
    EXPECT_EQ(client::operation_info(client::Operation::FirmwareUpdateSendChunk).label,
              "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}");
}

// Signals arrive at a thread blocked in recv or send; the handler is
// installed without SA_RESTART so the calls really return EINTR.
std::atomic<int> signals_seen{0};
// The handler only counts, so the test can confirm that signals were delivered.
void count_signal(int) { signals_seen.fetch_add(1); }

// The zero-initialized action has no flags, hence no SA_RESTART. The previous action is saved and
// restored once the caller thread has joined.
TEST_F(ExchangeTest, SignalsDuringReadsAreNotErrors) {
    struct sigaction action{};
    action.sa_handler = count_signal;
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const auto d = add();
    const auto device = open(d);
    simulator.add_fault(d, sim::Fault::delay(sim::command::kDeviceGetName, 400).one_shot());
    std::atomic<bool> done{false};
    std::expected<std::string, client::Error> name;
    std::thread caller([&] {
        name = device.get_name();
        done = true;
    });
    const pthread_t target = caller.native_handle();
    // 20 signals 15 ms apart span about 300 ms, within the 400 ms delay, so most land while the
    // read is blocked. The loop stops early once the call returns.
    for (int i = 0; i < 20 && !done; ++i) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(15ms);
    }
    caller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(signals_seen.load(), 0);
    // The call still returns the real name, so an interrupted read was not reported as a failure.
    EXPECT_EQ(name, sim::DeviceSpec{}.name);
}

TEST_F(ExchangeTest, TimeoutGuardRestoresBothToTheEarlierReadTimeout) {
    const auto d = add();
    client::TcpStream stream = connect(d);
    const client::Duration a = client::Duration::from_millis(1500);
    const client::Duration b = client::Duration::from_millis(2500);
    const client::Duration five{5, 0};
    // Read and write timeouts start different, so the checks after the guard show that both return
    // to the read timeout a.
    ASSERT_TRUE(stream.set_read_timeout(a));
    ASSERT_TRUE(stream.set_write_timeout(b));
    {
        auto guard = client::TcpStreamWithTemporaryTcpTimeoutOverride::create(stream, five);
        ASSERT_TRUE(guard);
        EXPECT_EQ(stream.read_timeout().value(), five);
        EXPECT_EQ(stream.write_timeout().value(), five);
        // Moving the guard hands the restore over; it happens once.
        auto moved = std::move(*guard);
    }
    EXPECT_EQ(stream.read_timeout().value(), a);
    EXPECT_EQ(stream.write_timeout().value(), a);

    // Without an earlier read timeout both end without limit.
    ASSERT_TRUE(stream.set_read_timeout(std::nullopt));
    { auto guard = client::TcpStreamWithTemporaryTcpTimeoutOverride::create(stream, five); }
    EXPECT_EQ(stream.read_timeout().value(), std::nullopt);
    EXPECT_EQ(stream.write_timeout().value(), std::nullopt);

    // A zero timeout cannot be set: the read step reports it.
    auto refused = client::TcpStreamWithTemporaryTcpTimeoutOverride::create(stream, client::Duration{});
    // A zero override is refused up front, and the failure is reported as a read-step error.
    EXPECT_EQ(refused, std::unexpected(error(Kind::TcpStreamReadError, "Failed to set tcp stream timeout")));
}

// Only update_started does anything, and it throws, so the update breaks off while it holds the
// connection.
struct ThrowingCallbacks : client::FirmwareUpdateCallbacks {
    void update_started(std::uint64_t) override { throw std::runtime_error("observer failed"); }
    void update_progress(std::uint64_t) override {}
    void start_finalizing() override {}
    void update_finished(client::FirmwareUpdateResult) override {}
};

// The exception escapes update_firmware_from_blob and leaves the connection poisoned. From then
// on, every device and interface operation that needs the connection fails with FailedToAquireLock
// without sending, as the unchanged request count shows.
TEST_F(ExchangeTest, ThrowingCallbackPoisonsTheConnectionForGood) {
    const auto d = add();
    const auto device = open(d);
    // The interface is taken before the poisoning, because get_interfaces itself is refused
    // afterwards.
    const auto interface = device.get_interfaces().value().at(0);
    ThrowingCallbacks throwing;
    const std::vector<std::uint8_t> image(100, 0xAB);
    EXPECT_THROW((void)device.update_firmware_from_blob(image, throwing), std::runtime_error);
    EXPECT_TRUE(device.connection()->poisoned());

    const auto before = request_count(d);
    const auto refused = error(Kind::FailedToAquireLock);
    EXPECT_EQ(failure(device.get_name()), refused);
    EXPECT_EQ(failure(device.get_nickname()), refused);
    EXPECT_EQ(failure(device.set_nickname("x")), refused);
    EXPECT_EQ(failure(device.reset_nickname()), refused);
    EXPECT_EQ(failure(device.get_interfaces()), refused);
    EXPECT_EQ(failure(device.get_feature_ean()), refused);
    EXPECT_EQ(failure(device.get_firmware_ean()), refused);
    EXPECT_EQ(failure(device.get_pcb_revision()), refused);
    EXPECT_EQ(failure(device.get_firmware_version()), refused);
    EXPECT_EQ(failure(device.get_bootloader_version()), refused);
    EXPECT_EQ(failure(device.get_manufacturing_date()), refused);
    EXPECT_EQ(failure(device.identify()), refused);
    // The second update returns the lock error instead of throwing, so it is refused before
    // update_started is ever called.
    EXPECT_EQ(failure(device.update_firmware_from_blob(image, throwing)), refused);
    EXPECT_EQ(failure(interface.get_status()), refused);
    EXPECT_EQ(failure(interface.get_nickname()), refused);
    EXPECT_EQ(failure(interface.set_nickname("x")), refused);
    EXPECT_EQ(failure(interface.reset_nickname()), refused);
    EXPECT_EQ(failure(interface.get_eth_config()), refused);
    EXPECT_EQ(failure(interface.set_eth_config({})), refused);
    EXPECT_EQ(failure(interface.get_supported_eth_configs()), refused);
    EXPECT_EQ(failure(interface.get_tc10_state()), refused);
    EXPECT_EQ(failure(interface.send_tc10_command(ov_sdk_protocol::Tc10Command::Wake)), refused);
    EXPECT_EQ(failure(interface.identify()), refused);
    EXPECT_EQ(request_count(d), before);
    // Cached identity needs no lock.
    EXPECT_EQ(device.get_ean(), sim::DeviceSpec{}.ean);
}

// The interface copy outlives its device. The connection stays open and keeps serving the
// interface, and resetting the last holder closes it within 2 s.
TEST_F(ExchangeTest, InterfaceKeepsTheConnectionAfterItsDevice) {
    const auto d = add();
    std::optional<client::Interface> interface;
    {
        const auto device = open(d);
        interface = device.get_interfaces().value().at(1);
    }
    EXPECT_EQ(simulator.activity(d).connections_open, 1u);
    auto status = interface->get_status();
    ASSERT_TRUE(status) << status.error().debug();
    EXPECT_EQ(status->interface_type, ov_sdk_protocol::InterfaceType::T1);
    interface.reset();
    EXPECT_TRUE(simulator.wait_for_open_connections(d, 0, 2s));
}

}  // namespace
}  // namespace ov_test
