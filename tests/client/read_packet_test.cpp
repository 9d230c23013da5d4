// Frame reading over a stream socket pair, where the test decides exactly
// how the peer's bytes arrive: several answers in one write, answers cut
// anywhere, oversize answers, and the end of the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ov_sdk_client/connection.hpp"
#include "protocol/frame_support.hpp"

namespace ov_test {
namespace {

namespace client = ov_sdk_client;

// A frame whose payload is `size` copies of `fill`.
Bytes filled_frame(std::uint16_t code, std::size_t size, std::uint8_t fill) {
    return frame(code, Bytes(size, fill));
}

class ReadPacketTest : public ::testing::Test {
protected:
    // Also called again by table tests, for a fresh pair per case.
    void SetUp() override {
        if (peer >= 0) ::close(peer);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        stream = client::TcpStream(fds[0]);
        peer = fds[1];
        // A test that expects more bytes than were sent fails instead of hanging.
        ASSERT_TRUE(stream.set_read_timeout(client::Duration::from_millis(2000)));
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }

    void send(const Bytes &bytes) {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void hang_up() {
        ::close(peer);
        peer = -1;
    }

    // The frame read, or the error text.
    std::string read() {
        auto got = client::read_packet(stream, buffer);
        if (!got) return got.error().text;
        const std::size_t size = 4 + (buffer[2] | (buffer[3] << 8));
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    }
    static std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

    client::TcpStream stream;
    int peer = -1;
    std::array<std::uint8_t, client::kConnectionBufferSize> buffer{};
};

TEST_F(ReadPacketTest, AnswersArrivingTogetherAreReadOneByOne) {
    const Bytes a = filled_frame(4, 5, 'a'), b = filled_frame(0xBAAD, 0, 0), c = filled_frame(30, 8, 'c'),
                d = filled_frame(2, 4092, 'd');
    // Two and a half answers in one write, the rest of the third and a
    // fourth that fills the whole buffer in a second.
    const Bytes first = concat(concat(a, b), c);
    send(Bytes(first.begin(), first.end() - 3));
    EXPECT_EQ(read(), text(a));
    EXPECT_EQ(read(), text(b));
    send(concat(Bytes(first.end() - 3, first.end()), d));
    EXPECT_EQ(read(), text(c));
    EXPECT_EQ(read(), text(d));
    hang_up();
    EXPECT_EQ(read(), "Failed to read packet header");
}

TEST_F(ReadPacketTest, EndOfStreamNamesTheStepItCut) {
    const struct {
        Bytes sent;
        const char *error;
    } cases[] = {
        {{}, "Failed to read packet header"},
        {{4, 0}, "Failed to read packet header"},
        {{4, 0, 5, 0}, "Failed to read remaining payload"},
        {{4, 0, 5, 0, 'a', 'b'}, "Failed to read remaining payload"},
    };
    for (const auto &c : cases) {
        SetUp();
        if (!c.sent.empty()) send(c.sent);
        hang_up();
        EXPECT_EQ(read(), c.error) << c.sent.size() << " bytes sent";
    }
}

TEST_F(ReadPacketTest, OversizeAnswerIsSwallowedWithNothingOfTheNextLost) {
    // 5000 payload bytes cannot be held; the answer after it must still be
    // read whole, whether it came in the same write or not.
    const Bytes big = filled_frame(4, 5000, 'x'), next = filled_frame(8, 3, 'n');
    for (const bool together : {true, false}) {
        SetUp();
        if (together) {
            send(concat(big, next));
        } else {
            send(Bytes(big.begin(), big.begin() + 4096));
            send(concat(Bytes(big.begin() + 4096, big.end()), next));
        }
        EXPECT_EQ(read(), "Failed to read remaining payload");
        EXPECT_EQ(read(), text(next)) << (together ? "one write" : "two writes");
    }
}

}  // namespace
}  // namespace ov_test
