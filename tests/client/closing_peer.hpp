// A hostile peer for the reopening tests: it stands between the client and
// a simulated device, passes every request and answer on, and ends the
// client's stream right after the first answer to one command, before any
// request that follows can reach it; later connections are passed on whole.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "peer_frames.hpp"

namespace ov_test {

class ClosingPeer {
public:
    ClosingPeer(std::uint16_t device_port, std::uint16_t command) : device_port_(device_port), command_(command) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = loopback(0);
        socklen_t len = sizeof sa;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ClosingPeer(const ClosingPeer &) = delete;
    ClosingPeer &operator=(const ClosingPeer &) = delete;
    ~ClosingPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }

    // Waits (at most 5 s) until the first stream has been ended.
    bool wait_ended() {
        std::unique_lock lock(mutex_);
        return ended_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; });
    }

private:
    static sockaddr_in loopback(std::uint16_t port) { return peer_frames::loopback(port); }
    bool readable(int fd) { return peer_frames::readable(fd, stop_); }
    bool read_frame(int fd, std::vector<std::uint8_t> &frame) { return peer_frames::read_frame(fd, frame, stop_); }

    // One client connection passed on to the device until either ends.
    void pass_on(int client) {
        const int device = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = loopback(device_port_);
        std::vector<std::uint8_t> request, answer;
        if (::connect(device, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0) {
            while (read_frame(client, request)) {
                (void)::send(device, request.data(), request.size(), MSG_NOSIGNAL);
                if (!read_frame(device, answer)) break;
                (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (!ended_ && (request[0] | request[1] << 8) == command_) break;
            }
        }
        ::close(device);
        ::close(client);
        std::lock_guard lock(mutex_);
        ended_ = true;
        ended_cv_.notify_all();
    }

    void serve() {
        while (readable(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) pass_on(client);
        }
    }

    std::uint16_t device_port_;
    std::uint16_t command_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace ov_test
