// The sockets of one simulated device: its listener and its open
// connections, each reading requests and writing answers without blocking.
// Lives on the event loop's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_model.hpp"
#include "event_loop.hpp"

namespace ov_device_sim {

class DeviceServer {
public:
    DeviceServer(EventLoop &loop, DeviceModel &model, std::size_t max_connections);
    ~DeviceServer();
    DeviceServer(const DeviceServer &) = delete;
    DeviceServer &operator=(const DeviceServer &) = delete;

    // Binds and listens; returns the bound port. On the loop thread.
    std::expected<std::uint16_t, std::string> listen(const std::string &address, std::uint16_t port);
    // Closes the listener and every connection. On the loop thread.
    void close_all();

private:
    // Received bytes not yet served. Requests are served in place and the
    // storage is reused, so a request costs no allocation and no shifting
    // of the bytes behind it.
    class Input {
    public:
        std::span<const std::uint8_t> pending() const { return {data_.get() + begin_, end_ - begin_}; }
        std::size_t size() const { return end_ - begin_; }
        void consume(std::size_t count);
        // Free space after the pending bytes, at most `limit` - size() long:
        // room for the rest of a frame begun, or for several small ones.
        std::span<std::uint8_t> room(std::size_t limit);
        void received(std::size_t count) { end_ += count; }

    private:
        std::unique_ptr<std::uint8_t[]> data_;
        std::size_t capacity_ = 0;
        std::size_t begin_ = 0;
        std::size_t end_ = 0;
    };

    struct Connection {
        int fd = -1;
        EventLoop::Token token = 0;
        Input in;
        std::vector<std::uint8_t> out;
        std::size_t out_sent = 0;
        bool close_after = false;
        bool peer_closed = false;
        std::optional<EventLoop::Token> timer;
    };

    void on_listener(std::uint32_t events);
    void accept_pending();
    void on_connection(Connection *connection, std::uint32_t events);
    bool read_available(Connection &connection);
    bool flush(Connection &connection);
    // Serves complete requests while the connection is free to answer;
    // false when the connection must close.
    bool process(Connection &connection);
    bool send_outgoing(Connection &connection, Outgoing outgoing);
    void update_interest(Connection &connection);
    void close_connection(Connection *connection);
    void after_event(Connection *connection, bool keep);

    EventLoop &loop_;
    DeviceModel &model_;
    std::size_t max_connections_;
    int listener_fd_ = -1;
    EventLoop::Token listener_token_ = 0;
    std::optional<EventLoop::Token> accept_pause_timer_;
    std::unordered_map<Connection *, std::unique_ptr<Connection>> connections_;
};

} // namespace ov_device_sim
