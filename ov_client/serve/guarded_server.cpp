// httplib 0.11 reads a request with a timeout per read only, so a client that
// sends a byte now and then holds a thread for as long as it likes. Here every
// read of a request meets the request's deadline instead; the HTTP parsing
// stays httplib's (process_request), only the socket reads are ours.
#include "guarded_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace ov_client::serve {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on the socket until the deadline; false when it passed
// or the server stopped.
bool wait_for(int fd, short events, Clock::time_point deadline, const std::atomic<socket_t> &listening) {
    for (;;) {
        // What has arrived by the deadline still counts.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, static_cast<int>(std::clamp<long long>(left, 0, 200)));
        if (ready > 0) return true;
        if ((ready < 0 && errno != EINTR) || left <= 0 || listening == INVALID_SOCKET) return false;
    }
}

std::string address_text(const sockaddr_storage &address) {
    std::array<char, NI_MAXHOST> host{};
    const auto length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&address), static_cast<socklen_t>(length), host.data(),
                      host.size(), nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host.data();
}

int port_of(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, const ServerLimits &limits, const std::atomic<socket_t> &listening)
        : fd_(fd), limits_(limits), listening_(listening) {}

    void start_request(Clock::time_point from) {
        deadline_ = from + limits_.head_time;
        no_body_ = false;
    }
    void extend_for_body(std::optional<std::size_t> length) {
        no_body_ = !length;
        const auto body_time = std::chrono::milliseconds(length.value_or(0) * 1000 / std::max<std::size_t>(limits_.body_rate, 1));
        deadline_ = Clock::now() + limits_.body_grace + body_time;
    }
    bool has_buffered() const { return begin_ < end_; }

    bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, deadline_, listening_); }
    bool is_writable() const override {
        return wait_for(fd_, POLLOUT, Clock::now() + limits_.write_time, listening_);
    }

    ssize_t read(char *ptr, size_t size) override {
        if (no_body_) return 0;
        if (!has_buffered()) {
            if (!wait_for(fd_, POLLIN, deadline_, listening_)) return -1;
            ssize_t got;
            do got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t sent;
        do sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) return;
        ip = address_text(address);
        port = port_of(address);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) return;
        ip = address_text(address);
        port = port_of(address);
    }
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    const ServerLimits &limits_;
    const std::atomic<socket_t> &listening_;
    Clock::time_point deadline_ = Clock::now();
    bool no_body_ = false;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

thread_local DeadlineStream *current_stream = nullptr;
// When the connection a pool thread is about to serve was accepted: its time
// runs from then, waiting for a thread included.
thread_local Clock::time_point accepted_at;
thread_local bool close_requested = false;

void send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

// A fixed set of threads over a queue that counts what waits in it, so a
// flood of connections is told "busy" instead of piling up.
class GuardedServer::Pool final : public httplib::TaskQueue {
public:
    Pool(std::size_t threads, std::atomic<std::size_t> &waiting) : waiting_(waiting) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([fn = std::move(fn), accepted = Clock::now()] {
                accepted_at = accepted;
                fn();
            });
            ++waiting_;
        }
        ready_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto &thread : threads_) thread.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::atomic<std::size_t> &waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

GuardedServer::GuardedServer(ServerLimits limits) : limits_(limits) {
    new_task_queue = [this] { return new Pool(limits_.connections, waiting_); };
    // httplib's default adds SO_REUSEPORT, with which a second server binds
    // the same port and silently takes half of the connections.
    set_socket_options([](socket_t sock) {
        const int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
}

void GuardedServer::body_follows(std::optional<std::size_t> content_length) {
    if (current_stream != nullptr) current_stream->extend_for_body(content_length);
}

void GuardedServer::close_after_response() { close_requested = true; }

bool GuardedServer::process_and_close_socket(socket_t sock) {
    const std::size_t behind = --waiting_;
    bool served = false;
    if (behind >= limits_.waiting) {
        send_all(sock, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        // An answer goes out as its head and its body; without this the body
        // waits for the client's delayed acknowledgement of the head.
        const int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        DeadlineStream stream(sock, limits_, svr_sock_);
        current_stream = &stream;
        for (std::size_t count = limits_.requests_per_connection; count > 0; --count) {
            // Between requests only an idle client is waited for, while the
            // server runs.
            const bool first = count == limits_.requests_per_connection;
            // A new connection has the time of a head to send its first byte,
            // an open one its idle time.
            const auto from = first ? accepted_at : Clock::now();
            const auto until = from + (first ? limits_.head_time : limits_.idle_time);
            if (!stream.has_buffered() && !wait_for(sock, POLLIN, until, svr_sock_)) break;
            stream.start_request(from);
            bool closed = false;
            close_requested = false;
            served = process_request(stream, count == 1, closed, [](httplib::Request &) {});
            if (!served || closed || close_requested) break;
        }
        current_stream = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace ov_client::serve
