// Accepting on the listener loop, then one thread per connection that reads,
// serves and writes with blocking calls. A connection answers one request
// at a time, in order, as a device does.
#include "device_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "frame.hpp"
#include "listening_socket.hpp"

namespace ov_device_sim {
namespace {

constexpr int kAcceptsPerEvent = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};

// Sleeps through an answer's delay. A reset by the client, or close_all
// shutting the socket down, ends the wait early (false): poll reports both
// as hang-up or error whatever events were asked for, and requests arriving
// meanwhile stay unread until the answer is out.
bool wait_out(int fd, std::chrono::milliseconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        pollfd watched{fd, 0, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
}

}  // namespace

DeviceServer::DeviceServer(ListenerLoop &loop, ThreadCache &threads, DeviceModel &model,
                           std::size_t max_connections)
    : loop_(loop), threads_(threads), model_(model), max_connections_(max_connections) {}

DeviceServer::~DeviceServer() { close_all(); }

std::expected<std::uint16_t, std::string> DeviceServer::listen(const std::string &address,
                                                               std::uint16_t port) {
    close_all();
    auto listening = open_listening_socket(address, port);
    if (!listening) {
        return std::unexpected(listening.error());
    }
    auto watched = loop_.watch(listening->fd, [this] { accept_pending(); });
    if (!watched) {
        ::close(listening->fd);
        return std::unexpected(watched.error());
    }
    listener_fd_ = listening->fd;
    listener_id_ = *watched;
    dual_stack_ = listening->dual_stack;
    return listening->port;
}

void DeviceServer::close_all() {
    if (listener_fd_ >= 0) {
        loop_.unwatch(listener_id_);
        ::close(listener_fd_);
        listener_fd_ = -1;
    }
    // Shutting the socket down wakes a thread blocked reading, writing or
    // delaying an answer; the thread itself closes the descriptor, so that
    // no other socket can have taken its number when it is shut down here.
    for (auto &connection : connections_) {
        std::lock_guard lock(connection->mutex);
        if (connection->fd >= 0) {
            shutdown(connection->fd, SHUT_RDWR);
        }
    }
    std::unique_lock lock(ended_mutex_);
    ended_.wait(lock, [this] {
        return std::all_of(connections_.begin(), connections_.end(),
                           [](const std::unique_ptr<Connection> &connection) { return connection->finished; });
    });
    connections_.clear();
}

void DeviceServer::reap_finished() {
    std::lock_guard lock(ended_mutex_);
    std::erase_if(connections_,
                  [](const std::unique_ptr<Connection> &connection) { return connection->finished; });
}

void DeviceServer::accept_pending() {
    reap_finished();
    for (int i = 0; i < kAcceptsPerEvent; ++i) {
        int fd = accept4(listener_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop listening for a moment rather than
                // spin on a connection that cannot be taken.
                loop_.pause(listener_id_, kAcceptPause);
            }
            return;
        }
        if (connections_.size() >= max_connections_) {
            ::close(fd);
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        model_.connection_opened();
        Connection *raw = connection.get();
        {
            std::lock_guard lock(ended_mutex_);
            connections_.push_back(std::move(connection));
        }
        if (!threads_.run([this, raw] { serve(*raw); })) {
            // No thread to serve it: the client sees it closed, as when the
            // device is full.
            end(*raw);
        }
    }
}

void DeviceServer::serve(Connection &connection) {
    InputBuffer in;
    for (;;) {
        const std::span<std::uint8_t> room = in.room();
        const ssize_t got = recv(connection.fd, room.data(), room.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of stream, a reset, or close_all shutting the socket down.
        if (got <= 0) {
            break;
        }
        in.received(static_cast<std::size_t>(got));
        if (!serve_requests(connection, in)) {
            break;
        }
    }
    end(connection);
}

bool DeviceServer::serve_requests(Connection &connection, InputBuffer &in) {
    while (in.size() >= kHeaderSize) {
        const std::span<const std::uint8_t> pending = in.pending();
        const std::size_t frame_size = kHeaderSize + announced_length(pending);
        if (pending.size() < frame_size) {
            break;
        }
        const Outgoing outgoing = model_.serve(pending.first(frame_size));
        in.consume(frame_size);
        if (!outgoing.silent && !answer(connection, outgoing)) {
            return false;
        }
    }
    return true;
}

bool DeviceServer::answer(Connection &connection, const Outgoing &outgoing) {
    if (outgoing.delay.count() > 0 && !wait_out(connection.fd, outgoing.delay)) {
        return false;
    }
    std::span<const std::uint8_t> left = outgoing.bytes;
    const bool dribble = outgoing.byte_interval.count() > 0;
    while (!left.empty()) {
        if (dribble && !wait_out(connection.fd, outgoing.byte_interval)) {
            return false;
        }
        const ssize_t sent = send(connection.fd, left.data(), dribble ? 1 : left.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        left = left.subspan(static_cast<std::size_t>(sent));
    }
    // A fault that ends the link does so once its bytes are out.
    return !outgoing.close_after;
}

void DeviceServer::end(Connection &connection) {
    {
        std::lock_guard lock(connection.mutex);
        ::close(connection.fd);
        connection.fd = -1;
    }
    model_.connection_closed();
    // The last touch of this server by the connection's thread: close_all
    // may end the server as soon as it sees the flag.
    std::lock_guard lock(ended_mutex_);
    connection.finished = true;
    ended_.notify_all();
}

}  // namespace ov_device_sim
