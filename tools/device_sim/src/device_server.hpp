// The sockets of one simulated device: its listener, watched by the fleet's
// listener loop, and its open connections, each served by a thread of its own with
// blocking reads and writes. A request then costs one read and one write,
// as on a device, instead of a readiness wait on top; the fleet's listeners,
// which are idle most of the time, share the loop, and the threads come from
// the fleet's thread cache.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device_model.hpp"
#include "input_buffer.hpp"
#include "listener_loop.hpp"
#include "thread_cache.hpp"

namespace ov_device_sim {

class DeviceServer {
public:
    DeviceServer(ListenerLoop &loop, ThreadCache &threads, DeviceModel &model, std::size_t max_connections);
    ~DeviceServer();
    DeviceServer(const DeviceServer &) = delete;
    DeviceServer &operator=(const DeviceServer &) = delete;

    // Binds and listens; returns the bound port. In a loop call.
    std::expected<std::uint16_t, std::string> listen(const std::string &address, std::uint16_t port);
    // Whether the listener is an IPv6 one that takes IPv4 connections too
    // (the wildcard address without IPV6_V6ONLY). Any thread.
    bool dual_stack() const { return dual_stack_; }
    // Closes the listener and every connection, and waits until their
    // threads are done with them. In a loop call.
    void close_all();

private:
    struct Connection {
        std::mutex mutex;  // guards fd against close_all
        int fd = -1;       // -1 once the thread closed it
        bool finished = false;  // under ended_mutex_: the thread is done with it
    };

    void accept_pending();
    // The connection's thread: reads, serves and answers until either side
    // ends the connection.
    void serve(Connection &connection);
    // False when the connection must end.
    bool serve_requests(Connection &connection, InputBuffer &in);
    bool answer(Connection &connection, const Outgoing &outgoing);
    void end(Connection &connection);
    // Forgets the connections that ended by themselves.
    void reap_finished();

    ListenerLoop &loop_;
    ThreadCache &threads_;
    DeviceModel &model_;
    std::size_t max_connections_;
    int listener_fd_ = -1;
    std::atomic<bool> dual_stack_{false};
    ListenerLoop::Id listener_id_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;  // under the loop's mutex
    std::mutex ended_mutex_;
    std::condition_variable ended_;  // a connection's thread is done with it
};

}  // namespace ov_device_sim
