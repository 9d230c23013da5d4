// An httplib::Server that a client cannot hold: it reads each connection
// through a stream of its own with a deadline for the request head and one
// for the body, serves at most a fixed number of connections at once, and
// answers the ones beyond that with 503 at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ov_client::serve {

struct ServerLimits {
    std::size_t connections = 32;       // served at once; one thread each
    std::size_t waiting = 64;           // accepted, waiting for a thread
    std::chrono::milliseconds head_time{10'000};  // request line and headers
    std::chrono::milliseconds body_grace{10'000};  // plus the body at body_rate
    std::size_t body_rate = 1024 * 1024;           // bytes per second at least
    std::chrono::milliseconds write_time{5'000};   // each write to the client
    std::chrono::milliseconds idle_time{5'000};    // between two requests of one connection
    std::size_t requests_per_connection = 100;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ServerLimits limits);

    // For the pre-routing handler: the request's head was read and its body
    // of `content_length` bytes follows; its reading gets its own deadline.
    // Without a length (nor chunks) a request has no body: httplib would read
    // one until the client closes, so the stream ends it at once.
    static void body_follows(std::optional<std::size_t> content_length);

    // For a handler: the connection closes once this answer is written, as
    // what follows the request on it may be the rest of an unread body.
    static void close_after_response();

    const ServerLimits &limits() const { return limits_; }

private:
    bool process_and_close_socket(socket_t sock) override;

    class Pool;
    ServerLimits limits_;
    std::atomic<std::size_t> waiting_{0};
};

}  // namespace ov_client::serve
