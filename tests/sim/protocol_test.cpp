// A simulated device answering over a real socket, checked with the packet
// layer's own builders and parsers: identity, interface state that follows
// the commands sent, version refusals, and the request log.
#include <cstring>
#include <string>

#include "ov_device_sim/device_sim.hpp"
#include "wire_client.hpp"

namespace ov_sim_test {
namespace {

namespace sim = ov_device_sim;
namespace command = ov_device_sim::command;

// One device with three default interfaces and a third interface set apart. Every field has a
// distinct value, so any misplaced field shows when it is read back.
sim::DeviceSpec three_interface_device(std::uint16_t version) {
    sim::DeviceSpec spec;
    spec.protocol_version = version;
    spec.name = "bench unit";
    spec.serial_number = 4711;
    spec.ean = 0x4012345678901;
    // Every byte of the date differs, so bytes in the wrong order would give a different number.
    spec.manufacturing_date = 0x0102030405060708;
    spec.interfaces.assign(3, sim::InterfaceSpec{});
    spec.interfaces[2].type = 1;
    spec.interfaces[2].link_state = 0;
    spec.interfaces[2].link_mode = 0x484;
    return spec;
}

// serve has to run first in each test. The optionals let each test construct the simulator with
// its own spec.
class DeviceAnswers : public ::testing::Test {
protected:
    void serve(sim::DeviceSpec spec) {
        // A fleet of exactly one device, so index 0 is always the device being tested.
        simulator.emplace(sim::FleetSpec{{std::move(spec)}});
        ASSERT_TRUE(simulator->start());
        client.emplace(simulator->port(0));
        ASSERT_TRUE(client->connected());
    }

    std::optional<sim::Simulator> simulator;
    std::optional<WireClient> client;
};

TEST_F(DeviceAnswers, IdentityAndInterfaceStatus) {
    serve(three_interface_device(2));
    const std::uint32_t version = 2;

    Packet request, answer;
    pack_get_version_request(request.get());
    ASSERT_TRUE(client->exchange(request.get(), answer));
    std::uint16_t reported = 0;
    EXPECT_EQ(unpack_get_version_response(answer.get(), &reported), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reported, 2);

    Packet name_request, name_answer;
    pack_device_get_name_request(version, name_request.get());
    ASSERT_TRUE(client->exchange(name_request.get(), name_answer));
    char name[128] = {};
    EXPECT_EQ(unpack_device_get_name_response(version, name_answer.get(), name, sizeof name),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_STREQ(name, "bench unit");

    Packet serial_request, serial_answer;
    pack_get_serial_number_request(version, serial_request.get());
    ASSERT_TRUE(client->exchange(serial_request.get(), serial_answer));
    std::uint64_t serial = 0;
    EXPECT_EQ(unpack_get_serial_number_response(version, serial_answer.get(), &serial), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(serial, 4711u);

    Packet date_request, date_answer;
    pack_get_manufacturing_date_request(version, date_request.get());
    ASSERT_TRUE(client->exchange(date_request.get(), date_answer));
    std::uint64_t date = 0;
    EXPECT_EQ(unpack_get_manufacturing_date_response(version, date_answer.get(), &date), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(date, 0x0102030405060708u) << "u64 fields go out little-endian";

    Packet count_request, count_answer;
    pack_get_num_interfaces_request(version, count_request.get());
    ASSERT_TRUE(client->exchange(count_request.get(), count_answer));
    std::uint16_t count = 0;
    EXPECT_EQ(unpack_get_num_interfaces_response(version, count_answer.get(), &count), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(count, 3);

    Packet status_request, status_answer;
    pack_get_interface_status_request(version, status_request.get(), 2);
    ASSERT_TRUE(client->exchange(status_request.get(), status_answer));
    ov_eth_interface_status_t status{};
    EXPECT_EQ(unpack_get_interface_status_response(version, status_answer.get(), &status), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(status.interface_type, 1u);
    EXPECT_EQ(status.link_state, 0u);
    EXPECT_EQ(status.link_mode, 0x484u);

    Packet missing_request, missing_answer;
    // Interfaces are numbered 0 to 2, so interface 3 gets the error code instead of a status.
    pack_get_interface_status_request(version, missing_request.get(), 3);
    ASSERT_TRUE(client->exchange(missing_request.get(), missing_answer));
    EXPECT_EQ(missing_answer->command, command::kErrorResponse) << "no interface 3";

    const auto log = simulator->requests(0);
    // Seven requests were logged: version, name, serial, date, count, and the two status requests.
    // The fifth entry is the status request for interface 2, whose payload is the id written as a
    // two-byte little-endian value, {2, 0}.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0], (sim::RequestRecord{command::kGetVersion, {}}));
    EXPECT_EQ(log[5], (sim::RequestRecord{command::kGetInterfaceStatus, {2, 0}}));
}

TEST_F(DeviceAnswers, CommandsChangeWhatIsReadBack) {
    serve(three_interface_device(2));
    const std::uint32_t version = 2;
    // The status starts at 99, so an answer the unpacker never wrote to cannot pass as 0.
    auto status_of = [&](Packet &answer, auto unpack) {
        std::uint32_t status = 99;
        EXPECT_EQ(unpack(version, answer.get(), &status), OV_PROTOCOL_STATUS_SUCCESS);
        return status;
    };

    Packet set_config, set_config_answer;
    // Sets interface 1's link mode, which the following get_eth_config must return.
    pack_interface_set_eth_config_request(version, set_config.get(), 1, 0x0681);
    ASSERT_TRUE(client->exchange(set_config.get(), set_config_answer));
    EXPECT_EQ(status_of(set_config_answer, unpack_interface_set_eth_config_response), 0u);

    Packet get_config, get_config_answer;
    pack_interface_get_eth_config_request(version, get_config.get(), 1);
    ASSERT_TRUE(client->exchange(get_config.get(), get_config_answer));
    std::uint32_t status = 99, mode = 0;
    EXPECT_EQ(unpack_interface_get_eth_config_response(version, get_config_answer.get(), &status, &mode),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(mode, 0x0681u);

    Packet sleep, sleep_answer;
    // Sends a TC10 command to interface 0. The state is read back at 432.
    pack_interface_send_tc10_command_request(version, sleep.get(), 0, 0);
    ASSERT_TRUE(client->exchange(sleep.get(), sleep_answer));
    EXPECT_EQ(status_of(sleep_answer, unpack_interface_send_tc10_command_response), 0u);

    Packet tc10, tc10_answer;
    pack_interface_get_tc10_state_request(version, tc10.get(), 0);
    ASSERT_TRUE(client->exchange(tc10.get(), tc10_answer));
    std::uint32_t state = 99;
    EXPECT_EQ(unpack_interface_get_tc10_state_response(version, tc10_answer.get(), &status, &state),
              OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(state, 1u) << "sleep";

    Packet nickname, nickname_answer;
    pack_device_set_nickname_request(version, nickname.get(), "Lab");
    ASSERT_TRUE(client->exchange(nickname.get(), nickname_answer));
    EXPECT_EQ(status_of(nickname_answer, unpack_device_set_nickname_response), 0u);

    Packet identify, identify_answer;
    // Identifying interface 2 only counts up that interface's entry in the device's activity.
    pack_interface_identify_request(version, identify.get(), 2);
    ASSERT_TRUE(client->exchange(identify.get(), identify_answer));

    // The spec read back reflects every command sent above.
    const sim::DeviceSpec now = simulator->spec(0);
    EXPECT_EQ(now.nickname, "Lab");
    EXPECT_EQ(now.interfaces[1].configured_link_mode, 0x0681);
    EXPECT_EQ(now.interfaces[0].tc10_state, 1);
    EXPECT_EQ(simulator->activity(0).interface_identify_count, (std::vector<std::uint32_t>{0, 0, 1}));

    // A configured failure status leaves the device as it was.
    simulator->edit(0, [](sim::DeviceSpec &spec) {
        // service_status is keyed by command code. Only set-nickname is made to fail here.
        spec.service_status[command::kDeviceSetNickname] = OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED;
    });
    Packet refused, refused_answer;
    pack_device_set_nickname_request(version, refused.get(), "Other");
    ASSERT_TRUE(client->exchange(refused.get(), refused_answer));
    EXPECT_EQ(status_of(refused_answer, unpack_device_set_nickname_response),
              static_cast<std::uint32_t>(OV_SERVICE_STATUS_OPERATION_NOT_PERMITTED));
    // The refused request left the nickname unchanged.
    EXPECT_EQ(simulator->spec(0).nickname, "Lab");
}

TEST_F(DeviceAnswers, VersionOneDeviceRefusesVersionTwoMessagesAndUnknownCodes) {
    serve(three_interface_device(1));
    const std::uint32_t version = 2;  // asked as if it were a version-2 device
    // Four version-2 commands plus two codes the device has no handler for.
    const std::uint16_t refused[] = {command::kDeviceGetNickname, command::kDeviceSetNickname,
                                     command::kInterfaceSendTc10Command, command::kInterfaceGetTc10State,
                                     0x0063, 0x0000};
    for (std::uint16_t code : refused) {
        Packet request, answer;
        // Fields do not matter: the code alone is refused.
        init_packet(request.get(), code, 0);
        // Arbitrary fields, just enough to make a frame with a payload.
        write_uint16_t(request.get(), 0);
        write_uint8_t(request.get(), 0);
        ASSERT_TRUE(client->exchange(request.get(), answer)) << code;
        EXPECT_EQ(answer->command, command::kErrorResponse) << code;
        // Error answers carry no payload.
        EXPECT_EQ(answer->length, 0) << code;
    }

    Packet nickname, nickname_answer;
    // Built as a version-2 request. The error answer makes the unpacker report a service API
    // error.
    pack_device_get_nickname_request(version, nickname.get());
    ASSERT_TRUE(client->exchange(nickname.get(), nickname_answer));
    char text[128];
    EXPECT_EQ(unpack_device_get_nickname_response(version, nickname_answer.get(), text, sizeof text),
              OV_PROTOCOL_STATUS_SERVICE_API_ERROR);

    Packet name, name_answer;
    // The answer's code is the request code plus one, which shows the refusals above did not close
    // the connection.
    pack_device_get_name_request(1, name.get());
    ASSERT_TRUE(client->exchange(name.get(), name_answer)) << "the connection survives refusals";
    EXPECT_EQ(name_answer->command, command::kDeviceGetName + 1);
}

TEST_F(DeviceAnswers, MalformedRequestsGetTheErrorCode) {
    serve(three_interface_device(2));
    // Raw frames: a two-byte command code, then a two-byte payload length, both low byte first,
    // then a payload too short for its command.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {19, 0, 0, 0},                   // interface status without the interface id
        {25, 0, 2, 0, 0, 0},             // set eth config without the link mode
        {17, 0, 4, 0, 0, 0, 9, 0},       // nickname announcing 9 bytes, carrying none
        {49, 0, 1, 0, 0},                // firmware start without the image size
    };
    for (const auto &frame : frames) {
        ASSERT_TRUE(client->send_bytes(frame));
        Packet answer;
        ASSERT_TRUE(client->read_answer(answer)) << int(frame[0]);
        EXPECT_EQ(answer->command, command::kErrorResponse) << int(frame[0]);
    }
    // None of the malformed frames changed the interfaces.
    EXPECT_EQ(simulator->spec(0).interfaces, three_interface_device(2).interfaces);
    // A truncated firmware start must not count as a start.
    EXPECT_EQ(simulator->activity(0).firmware.start_count, 0u);
}

TEST_F(DeviceAnswers, FirmwareImageIsStoredInOrderAndWrittenOut) {
    auto spec = three_interface_device(2);
    // A chunk size of 3 splits the 7-byte image into chunks of 3, 3 and 1 at indexes 0, 1 and 2.
    spec.chunk_size = 3;
    // Finalize reports failure, yet the checks below expect the image to be stored and written out
    // all the same.
    spec.finalize_status = OV_SERVICE_STATUS_OPERATION_FAILED;
    // The {serial} placeholder in the path becomes the serial number padded with zeros to seven
    // digits, 0004711, as the path at 555 expects.
    const std::string output = ::testing::TempDir() + "sim_image_{serial}.bin";
    spec.firmware_output = output;
    serve(spec);
    const std::uint32_t version = 2;
    const std::uint8_t image[] = {1, 2, 3, 4, 5, 6, 7};

    Packet start, start_answer;
    pack_firmware_update_start_request(version, start.get(), 0, sizeof image);
    ASSERT_TRUE(client->exchange(start.get(), start_answer));
    std::uint64_t chunk_size = 0;
    EXPECT_EQ(unpack_firmware_update_start_response(version, start_answer.get(), &chunk_size), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(chunk_size, 3u);

    auto send_chunk = [&](std::size_t index, std::size_t offset, std::size_t length) {
        Packet chunk, chunk_answer;
        pack_firmware_update_send_chunk_request(version, chunk.get(), index, image + offset, length);
        EXPECT_TRUE(client->exchange(chunk.get(), chunk_answer));
        std::uint32_t result = 99;
        EXPECT_EQ(unpack_firmware_update_send_chunk_response(version, chunk_answer.get(), &result),
                  OV_PROTOCOL_STATUS_SUCCESS);
        return result;
    };
    EXPECT_EQ(send_chunk(0, 0, 3), 0u);
    // The out-of-order chunk gets a nonzero result and is not stored, so exactly three chunks
    // count as accepted.
    EXPECT_NE(send_chunk(2, 3, 3), 0u) << "index 1 must come first";
    EXPECT_EQ(send_chunk(1, 3, 3), 0u);
    EXPECT_EQ(send_chunk(2, 6, 1), 0u);

    Packet finalize, finalize_answer;
    pack_firmware_update_finalize_request(version, finalize.get());
    ASSERT_TRUE(client->exchange(finalize.get(), finalize_answer));
    std::uint32_t status = 0;
    EXPECT_EQ(unpack_firmware_update_finalize_response(version, finalize_answer.get(), &status), OV_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(status, static_cast<std::uint32_t>(OV_SERVICE_STATUS_OPERATION_FAILED));

    const std::vector<std::uint8_t> expected(std::begin(image), std::end(image));
    EXPECT_EQ(simulator->firmware_image(0), expected);
    const auto activity = simulator->activity(0);
    EXPECT_EQ(activity.firmware.chunks_accepted, 3u);
    EXPECT_EQ(activity.firmware.finalize_count, 1u);
    EXPECT_FALSE(activity.firmware.in_progress);
    EXPECT_EQ(activity.firmware.output_error, "");

    const std::string path = ::testing::TempDir() + "sim_image_0004711.bin";
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    // The buffer is larger than the 7-byte image, so any extra bytes in the file would make the
    // comparison fail.
    std::vector<std::uint8_t> written(16);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_EQ(written, expected);
}


// However the requests are cut into reads, each is answered once, in the
// order sent: several in one write, one cut at any byte, and a chunk too big
// for a connection's first buffer.
TEST_F(DeviceAnswers, RequestsAreAnsweredInOrderHoweverTheyArrive) {
    serve(three_interface_device(2));
    const std::uint32_t version = 2;
    // Serializes a request into its wire frame: a four-byte header plus the payload.
    const auto bytes_of = [](Packet &request) {
        std::vector<std::uint8_t> frame(request->length + 4u);
        EXPECT_EQ(to_buffer(request.get(), frame.data(), frame.size()), OV_PROTOCOL_STATUS_SUCCESS);
        return frame;
    };
    // Byte i is (i*7+1) mod 256, so a chunk stored in the wrong place or with bytes missing shows
    // up in the comparison.
    std::vector<std::uint8_t> image(60000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Packet get_version, get_name, status, start, chunk;
    pack_get_version_request(get_version.get());
    pack_device_get_name_request(version, get_name.get());
    pack_get_interface_status_request(version, status.get(), 2);
    pack_firmware_update_start_request(version, start.get(), 0, image.size());
    pack_firmware_update_send_chunk_request(version, chunk.get(), 0, image.data(), image.size());

    std::vector<std::uint8_t> stream;
    // Five whole frames in a single write, with get_name appearing twice.
    for (Packet *request : {&get_version, &get_name, &status, &start, &get_name}) {
        const auto frame = bytes_of(*request);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const auto name_frame = bytes_of(get_name);
    const auto chunk_frame = bytes_of(chunk);
    ASSERT_TRUE(client->send_bytes(stream)) << "five requests in one write";
    // Cutting after 1 byte splits the command code. Cutting after 3 bytes splits the length field.
    for (const std::size_t cut : {1u, 3u}) {
        ASSERT_TRUE(client->send_bytes({name_frame.begin(), name_frame.begin() + cut}));
        ASSERT_TRUE(client->send_bytes({name_frame.begin() + cut, name_frame.end()}));
    }
    // The 60000-byte chunk arrives in two writes, split after 10000 bytes.
    ASSERT_TRUE(client->send_bytes({chunk_frame.begin(), chunk_frame.begin() + 10000}));
    ASSERT_TRUE(client->send_bytes({chunk_frame.begin() + 10000, chunk_frame.end()}));

    // Eight answers: five from the batch, two from the cut name requests, and one from the chunk.
    const std::vector<std::uint16_t> expected_codes = {
        command::kGetVersion + 1, command::kDeviceGetName + 1, command::kGetInterfaceStatus + 1,
        command::kFirmwareUpdateStart + 1, command::kDeviceGetName + 1, command::kDeviceGetName + 1,
        command::kDeviceGetName + 1, command::kFirmwareUpdateSendChunk + 1};
    for (std::size_t i = 0; i < expected_codes.size(); ++i) {
        Packet answer;
        ASSERT_TRUE(client->read_answer(answer)) << "answer " << i;
        EXPECT_EQ(answer->command, expected_codes[i]) << "answer " << i;
        if (answer->command == command::kDeviceGetName + 1) {
            char name[128] = {};
            EXPECT_EQ(unpack_device_get_name_response(version, answer.get(), name, sizeof name),
                      OV_PROTOCOL_STATUS_SUCCESS);
            EXPECT_STREQ(name, "bench unit") << "answer " << i;
        }
        if (answer->command == command::kFirmwareUpdateSendChunk + 1) {
            std::uint32_t result = 99;
            EXPECT_EQ(unpack_firmware_update_send_chunk_response(version, answer.get(), &result),
                      OV_PROTOCOL_STATUS_SUCCESS);
            EXPECT_EQ(result, 0u);
        }
    }
    Packet last;
    // The next answer belongs to this new request, which shows that no earlier request was
    // answered a second time.
    ASSERT_TRUE(client->exchange(get_version.get(), last));
    EXPECT_EQ(last->command, command::kGetVersion + 1) << "no request is answered twice";

    EXPECT_EQ(simulator->firmware_image(0), image);
    const auto log = simulator->requests(0);
    // The log holds the eight requests plus the final version request.
    ASSERT_EQ(log.size(), expected_codes.size() + 1);
    for (std::size_t i = 0; i < expected_codes.size(); ++i) {
        // Each logged request code is its answer code minus one.
        EXPECT_EQ(log[i].command, expected_codes[i] - 1) << "request " << i;
    }
    // The log keeps the chunk's payload as the frame without its four header bytes.
    EXPECT_EQ(log[expected_codes.size() - 1].payload, std::vector<std::uint8_t>(chunk_frame.begin() + 4, chunk_frame.end()));
}

}  // namespace
}  // namespace ov_sim_test
