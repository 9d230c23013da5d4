// A hostile peer for the exchange tests: it stands between the client and a
// simulated device, passes every request and answer on, and sends the
// answer to one command twice, which the simulator never does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "peer_frames.hpp"

namespace ov_test {

class DoublingPeer {
public:
    // Answers to `command` go out twice: in the same write as the first copy,
    // or `gap` later in a write of their own.
    DoublingPeer(std::uint16_t device_port, std::uint16_t command, std::chrono::milliseconds gap)
        : device_port_(device_port), command_(command), gap_(gap) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = loopback(0);
        socklen_t len = sizeof sa;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    DoublingPeer(const DoublingPeer &) = delete;
    DoublingPeer &operator=(const DoublingPeer &) = delete;
    ~DoublingPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

private:
    static sockaddr_in loopback(std::uint16_t port) { return peer_frames::loopback(port); }
    bool readable(int fd) { return peer_frames::readable(fd, stop_); }
    bool read_frame(int fd, std::vector<std::uint8_t> &frame) { return peer_frames::read_frame(fd, frame, stop_); }

    static void send_all(int fd, const std::vector<std::uint8_t> &bytes) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void serve() {
        if (!readable(listener_)) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = loopback(device_port_);
        std::vector<std::uint8_t> request, answer;
        if (::connect(device, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) {
            while (read_frame(client, request)) {
                send_all(device, request);
                if (!read_frame(device, answer)) break;
                const bool doubled = (request[0] | request[1] << 8) == command_;
                if (doubled && gap_.count() == 0) {
                    const std::vector<std::uint8_t> copy = answer;
                    answer.insert(answer.end(), copy.begin(), copy.end());
                }
                send_all(client, answer);
                if (doubled && gap_.count() > 0) {
                    std::this_thread::sleep_for(gap_);
                    send_all(client, answer);
                }
            }
        }
        ::close(device);
        ::close(client);
    }

    std::uint16_t device_port_;
    std::uint16_t command_;
    std::chrono::milliseconds gap_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace ov_test
