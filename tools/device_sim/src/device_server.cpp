// Accepting on the listener loop, then one thread per connection that reads,
// serves and writes with blocking calls. A connection answers one request
// at a time, in order, as a device does.
#include "device_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "frame.hpp"

namespace ov_device_sim {
namespace {

// Room for one whole request and a little of the next.
constexpr std::size_t input_limit = header_size + max_payload + 4096;
// Holds a firmware chunk of the usual sizes, or many small requests, in one
// read; a connection that sends bigger frames gets more.
constexpr std::size_t initial_input = 16384;
constexpr int accepts_per_event = 64;
constexpr std::chrono::milliseconds accept_pause{100};

struct BoundAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::expected<BoundAddress, std::string> socket_address(const std::string &text, std::uint16_t port) {
    BoundAddress bound;
    std::string host = text;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&bound.storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&bound.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        bound.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        bound.length = sizeof(sockaddr_in6);
    } else {
        return std::unexpected(fmt::format("\"{}\" is not an IP address", text));
    }
    return bound;
}

std::string os_error(std::string_view what, const std::string &address, std::uint16_t port) {
    return fmt::format("{} {} port {}: {}", what, address, port, std::strerror(errno));
}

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

} // namespace

void DeviceServer::Input::consume(std::size_t count) {
    begin_ += count;
    if (begin_ == end_) {
        begin_ = 0;
        end_ = 0;
    }
}

std::span<std::uint8_t> DeviceServer::Input::room(std::size_t limit) {
    const std::size_t held = size();
    std::size_t wanted = std::max(initial_input, held + 1);
    if (held >= header_size) {
        wanted = std::max(wanted, header_size + announced_length(pending()));
    }
    wanted = std::min(wanted, limit);
    if (capacity_ < wanted) {
        const std::size_t grown = std::min(limit, std::max(wanted, capacity_ * 2));
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (held > 0) {
            std::memcpy(data.get(), data_.get() + begin_, held);
        }
        data_ = std::move(data);
        capacity_ = grown;
        begin_ = 0;
        end_ = held;
    } else if (begin_ > 0) {
        // Only the unfinished tail of a read is left here: moving it is
        // cheap, and the next read gets the whole buffer.
        std::memmove(data_.get(), data_.get() + begin_, held);
        begin_ = 0;
        end_ = held;
    }
    return {data_.get() + end_, capacity_ - end_};
}

DeviceServer::DeviceServer(ListenerLoop &loop, DeviceModel &model, std::size_t max_connections)
    : loop_(loop), model_(model), max_connections_(max_connections) {}

DeviceServer::~DeviceServer() { close_all(); }

std::expected<std::uint16_t, std::string> DeviceServer::listen(const std::string &address,
                                                               std::uint16_t port) {
    close_all();
    auto bound = socket_address(address, port);
    if (!bound) {
        return std::unexpected(bound.error());
    }
    int fd = socket(bound->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(os_error("cannot open a socket for", address, port));
    }
    // A restarted device takes its port back while old connections linger.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&bound->storage), bound->length) != 0) {
        auto error = os_error("cannot bind", address, port);
        ::close(fd);
        return std::unexpected(error);
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        auto error = os_error("cannot listen on", address, port);
        ::close(fd);
        return std::unexpected(error);
    }
    sockaddr_storage actual{};
    socklen_t length = sizeof actual;
    getsockname(fd, reinterpret_cast<sockaddr *>(&actual), &length);
    std::uint16_t bound_port = actual.ss_family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6 *>(&actual)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in *>(&actual)->sin_port);
    int v6_only = 1;
    socklen_t option_length = sizeof v6_only;
    dual_stack_ = actual.ss_family == AF_INET6 &&
                  IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6 *>(&actual)->sin6_addr) &&
                  getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &option_length) == 0 && v6_only == 0;
    auto watched = loop_.watch(fd, [this] { accept_pending(); });
    if (!watched) {
        ::close(fd);
        return std::unexpected(watched.error());
    }
    listener_fd_ = fd;
    listener_id_ = *watched;
    return bound_port;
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
    for (auto &connection : connections_) {
        connection->thread.join();
    }
    connections_.clear();
}

void DeviceServer::reap_finished() {
    std::erase_if(connections_, [](const std::unique_ptr<Connection> &connection) {
        if (!connection->finished) {
            return false;
        }
        connection->thread.join();
        return true;
    });
}

void DeviceServer::accept_pending() {
    reap_finished();
    for (int i = 0; i < accepts_per_event; ++i) {
        int fd = accept4(listener_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop listening for a moment rather than
                // spin on a connection that cannot be taken.
                loop_.pause(listener_id_, accept_pause);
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
        try {
            connection->thread = std::thread([this, raw = connection.get()] { serve(*raw); });
        } catch (const std::system_error &) {
            // No thread to serve it: the client sees it closed, as when the
            // device is full.
            ::close(fd);
            model_.connection_closed();
            continue;
        }
        connections_.push_back(std::move(connection));
    }
}

void DeviceServer::serve(Connection &connection) {
    Input in;
    for (;;) {
        const std::span<std::uint8_t> room = in.room(input_limit);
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

bool DeviceServer::serve_requests(Connection &connection, Input &in) {
    while (in.size() >= header_size) {
        const std::span<const std::uint8_t> pending = in.pending();
        const std::size_t frame_size = header_size + announced_length(pending);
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
    connection.finished = true;
}

} // namespace ov_device_sim
