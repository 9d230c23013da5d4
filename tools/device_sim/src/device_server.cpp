// Non-blocking accept, read, serve and write for one device. A connection
// answers one request at a time, in order, as a device does.
#include "device_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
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

DeviceServer::DeviceServer(EventLoop &loop, DeviceModel &model, std::size_t max_connections)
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
    listener_fd_ = fd;
    listener_token_ = loop_.watch(fd, EPOLLIN, [this](std::uint32_t events) { on_listener(events); });
    return bound_port;
}

void DeviceServer::close_all() {
    if (accept_pause_timer_) {
        loop_.cancel_timer(*accept_pause_timer_);
        accept_pause_timer_.reset();
    }
    if (listener_fd_ >= 0) {
        loop_.unwatch(listener_token_);
        ::close(listener_fd_);
        listener_fd_ = -1;
    }
    while (!connections_.empty()) {
        close_connection(connections_.begin()->first);
    }
}

void DeviceServer::on_listener(std::uint32_t) { accept_pending(); }

void DeviceServer::accept_pending() {
    for (int i = 0; i < accepts_per_event; ++i) {
        int fd = accept4(listener_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop listening for a moment rather than
                // spin on a connection that cannot be taken.
                loop_.modify(listener_token_, 0);
                accept_pause_timer_ = loop_.add_timer(accept_pause, [this] {
                    accept_pause_timer_.reset();
                    loop_.modify(listener_token_, EPOLLIN);
                });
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
        Connection *raw = connection.get();
        raw->fd = fd;
        raw->token = loop_.watch(fd, EPOLLIN, [this, raw](std::uint32_t events) { on_connection(raw, events); });
        connections_.emplace(raw, std::move(connection));
        model_.connection_opened();
    }
}

void DeviceServer::on_connection(Connection *connection, std::uint32_t events) {
    if (events & (EPOLLHUP | EPOLLERR)) {
        // Reset or gone both ways: nothing more can be delivered, and the
        // condition would be reported again on every wait.
        close_connection(connection);
        return;
    }
    bool keep = true;
    if (events & EPOLLIN) {
        keep = read_available(*connection);
    }
    if (keep && (events & EPOLLOUT)) {
        keep = flush(*connection);
    }
    after_event(connection, keep);
}

void DeviceServer::after_event(Connection *connection, bool keep) {
    keep = keep && process(*connection);
    const bool idle = connection->out.empty() && !connection->timer;
    if (!keep || (connection->peer_closed && idle)) {
        close_connection(connection);
        return;
    }
    update_interest(*connection);
}

bool DeviceServer::read_available(Connection &connection) {
    while (!connection.peer_closed && connection.in.size() < input_limit) {
        const std::span<std::uint8_t> room = connection.in.room(input_limit);
        ssize_t got = recv(connection.fd, room.data(), room.size(), MSG_DONTWAIT);
        if (got > 0) {
            connection.in.received(static_cast<std::size_t>(got));
            // A read that did not fill the room took all the socket held:
            // asking again would only be told EAGAIN, and whatever arrives
            // later is reported by the next wait.
            if (static_cast<std::size_t>(got) < room.size()) {
                return true;
            }
        } else if (got == 0) {
            connection.peer_closed = true;
        } else if (errno == EINTR) {
            continue;
        } else {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }
    return true;
}

bool DeviceServer::flush(Connection &connection) {
    while (connection.out_sent < connection.out.size()) {
        ssize_t sent = send(connection.fd, connection.out.data() + connection.out_sent,
                            connection.out.size() - connection.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            connection.out_sent += static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    connection.out.clear();
    connection.out_sent = 0;
    // A fault that ends the link does so once its bytes are out.
    return !connection.close_after;
}

bool DeviceServer::send_outgoing(Connection &connection, Outgoing outgoing) {
    connection.out = std::move(outgoing.bytes);
    connection.out_sent = 0;
    connection.close_after = outgoing.close_after;
    return flush(connection);
}

bool DeviceServer::process(Connection &connection) {
    while (connection.out.empty() && !connection.timer && connection.in.size() >= header_size) {
        const std::span<const std::uint8_t> pending = connection.in.pending();
        const std::size_t frame_size = header_size + announced_length(pending);
        if (pending.size() < frame_size) {
            break;
        }
        Outgoing outgoing = model_.serve(pending.first(frame_size));
        connection.in.consume(frame_size);
        if (outgoing.silent) {
            continue;
        }
        if (outgoing.delay.count() > 0) {
            Connection *raw = &connection;
            connection.timer = loop_.add_timer(outgoing.delay, [this, raw, outgoing]() mutable {
                raw->timer.reset();
                after_event(raw, send_outgoing(*raw, std::move(outgoing)));
            });
            break;
        }
        if (!send_outgoing(connection, std::move(outgoing))) {
            return false;
        }
    }
    return true;
}

void DeviceServer::update_interest(Connection &connection) {
    std::uint32_t events = 0;
    if (!connection.peer_closed && connection.in.size() < input_limit) {
        events |= EPOLLIN;
    }
    if (!connection.out.empty()) {
        events |= EPOLLOUT;
    }
    loop_.modify(connection.token, events);
}

void DeviceServer::close_connection(Connection *connection) {
    if (connection->timer) {
        loop_.cancel_timer(*connection->timer);
    }
    loop_.unwatch(connection->token);
    ::close(connection->fd);
    connections_.erase(connection);
    model_.connection_closed();
}

} // namespace ov_device_sim
