// A bare loopback TCP peer for simulator tests: sends request frames built
// with the packet layer and reads back raw bytes or whole answer frames,
// every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ov_protocol.h"

namespace ov_sim_test {

using namespace std::chrono_literals;

inline constexpr auto kAnswerWait = 5s;

// A request or answer record that frees its storage.
struct Packet {
    ov_packet_t raw{};
    Packet() = default;
    Packet(const Packet &) = delete;
    ~Packet() { free_packet(&raw); }
    ov_packet_t *operator->() { return &raw; }
    ov_packet_t *get() { return &raw; }
};

class WireClient {
public:
    explicit WireClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~WireClient() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WireClient(const WireClient &) = delete;
    WireClient &operator=(const WireClient &) = delete;

    bool connected() const { return connected_; }

    // Drops the connection with a reset instead of an orderly close.
    void reset() {
        linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd_);
        fd_ = -1;
    }

    bool send_bytes(const std::vector<std::uint8_t> &bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    bool send(ov_packet_t *request) {
        std::vector<std::uint8_t> frame(request->length + 4u);
        return to_buffer(request, frame.data(), frame.size()) == OV_PROTOCOL_STATUS_SUCCESS &&
               send_bytes(frame);
    }

    // Up to `count` bytes; fewer when the peer closes or the wait runs out.
    std::vector<std::uint8_t> read_bytes(std::size_t count,
                                         std::chrono::milliseconds wait = kAnswerWait) {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (bytes.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            std::uint8_t block[4096];
            ssize_t got = ::recv(fd_, block, std::min(sizeof block, count - bytes.size()), 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            bytes.insert(bytes.end(), block, block + got);
        }
        return bytes;
    }

    // True when the peer has closed (end of stream or reset) within the
    // wait; whatever it sent before is discarded.
    bool peer_closed(std::chrono::milliseconds wait = kAnswerWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            read_bytes(4096, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
        }
        return closed_;
    }

    // One whole answer frame loaded into `answer`; false if none came.
    bool read_answer(Packet &answer) {
        auto header = read_bytes(4);
        if (header.size() < 4) {
            return false;
        }
        const std::size_t length = header[2] | (header[3] << 8);
        auto payload = read_bytes(length);
        header.insert(header.end(), payload.begin(), payload.end());
        return from_buffer(header.data(), header.size(), answer.get()) == OV_PROTOCOL_STATUS_SUCCESS;
    }

    // Sends a request and loads its answer.
    bool exchange(ov_packet_t *request, Packet &answer) { return send(request) && read_answer(answer); }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

}  // namespace ov_sim_test
