// The server runs on cpp-httplib with a fixed pool of threads; every request
// passes the Host check first. Event streams each hold one pool thread, so
// there are fewer of them allowed than threads, and each reads a bounded
// queue of its own that the watcher's observer fills.
#include "serve_command.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ov_sdk_client/watch.hpp"
#include "serve_documents.hpp"
#include "json_words.hpp"

namespace ov_client {
namespace {

// Each open event stream holds one pool thread until it ends, so with 16 threads and at most 8
// streams, at least 8 threads are never taken by streams.
constexpr std::size_t kThreads = 16;
constexpr std::size_t kMaxStreams = 8;
// A stream with 1024 unread events takes no more and is marked overflowed instead, so a stalled
// reader cannot grow memory without bound.
constexpr std::size_t kMaxQueuedPerStream = 1024;
constexpr std::size_t kMaxBody = 64 * 1024;
// An idle stream writes a comment line after this long, which keeps the connection alive and finds
// a vanished client when the write fails.
constexpr auto kKeepAlive = std::chrono::seconds(15);

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool loopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// One event stream's queue; too slow a reader loses its stream.
struct Stream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> events;
    bool overflowed = false;
};

// The registry's mutex guards the set and each Stream's mutex guards its queue; publish takes the
// registry lock and then a stream's, while providers take only their stream's, so the locks never
// form a cycle.
class Streams {
public:
    std::shared_ptr<Stream> open() {
        std::lock_guard lock(mutex_);
        if (streams_.size() >= kMaxStreams) return nullptr;
        auto stream = std::make_shared<Stream>();
        streams_.insert(stream);
        return stream;
    }
    void close(const std::shared_ptr<Stream> &stream) {
        std::lock_guard lock(mutex_);
        streams_.erase(stream);
    }
    void publish(const std::string &event) {
        std::lock_guard lock(mutex_);
        for (const auto &stream : streams_) {
            {
                std::lock_guard own(stream->mutex);
                if (stream->events.size() >= kMaxQueuedPerStream)
                    stream->overflowed = true;
                else
                    stream->events.push_back(event);
            }
            stream->ready.notify_one();
        }
    }
    void wake_all() {
        std::lock_guard lock(mutex_);
        for (const auto &stream : streams_) stream->ready.notify_all();
    }

private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Stream>> streams_;
};

void error_response(httplib::Response &response, int status, const char *kind, const std::string &message) {
    const nlohmann::json body = {{"schema_version", kJsonSchemaVersion},
                                 {"error", {{"kind", kind}, {"message", message}}}};
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

}  // namespace

bool host_names_server(std::string_view header, const ov_sdk_client::HostPort &listen) {
    std::string host;
    std::string_view port;
    if (header.starts_with('[')) {
        const auto close = header.find(']');
        if (close == std::string_view::npos) return false;
        host = lower(header.substr(1, close - 1));
        const auto rest = header.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const auto colon = header.find(':');
        host = lower(header.substr(0, colon));
        if (colon != std::string_view::npos) port = header.substr(colon + 1);
    }
    // No port, or an empty one after a trailing colon, is accepted; a stated port must equal the
    // listening port's decimal text, so "08080" fails against 8080.
    if (!port.empty() && port != std::to_string(listen.port)) return false;
    // The listening host is compared without brackets, so listening on ::1 matches "[::1]"; a
    // missing Host header gives an empty host, which is refused.
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == lower(listen.host);
}

Status run_serve(const Args &args, const Serve &serve) {
    if (!loopback(lower(serve.listen.host)))
        return std::unexpected(Error::args_conversion(
            fmt::format("--listen {}: only loopback addresses can be served", to_string(serve.listen))));
    ov_sdk_client::WatchOptions options;
    options.interval = ov_sdk_client::Duration::from_millis(std::max<std::uint64_t>(serve.interval_ms, 10));
    options.tcp_timeout = ov_sdk_client::Duration::from_millis(args.tcp_timeout.value_or(1000));
    options.browse = args.addresses.empty();
    options.addresses = args.addresses;
    options.interfaces = args.interfaces;

    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the watcher and server threads exist, so they inherit the mask; SIGINT and
    // SIGTERM then stay pending for the sigwait below instead of ending the process or reaching a
    // worker thread.
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    const auto restore = [&] { pthread_sigmask(SIG_SETMASK, &previous, nullptr); };

    Streams streams;
    std::atomic<bool> stopping{false};
    auto watcher = ov_sdk_client::Watcher::start(
        options, [&](const ov_sdk_client::WatchEvent &event) { streams.publish(server_sent_event(event)); });
    if (!watcher) {
        restore();
        return std::unexpected(Error::api(std::move(watcher.error())));
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_payload_max_length(kMaxBody);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_pre_routing_handler([&](const httplib::Request &request, httplib::Response &response) {
        if (host_names_server(request.get_header_value("Host"), serve.listen)) return httplib::Server::HandlerResponse::Unhandled;
        error_response(response, 403, "ForbiddenHost", "The Host header does not name this server");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/api/v1/devices", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(devices_document(watcher->devices()), "application/json");
    });
    server.Get("/metrics", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(metrics_text(watcher->devices()), "text/plain; version=0.0.4");
    });
    server.Get("/api/v1/events", [&](const httplib::Request &, httplib::Response &response) {
        auto stream = streams.open();
        if (!stream) {
            error_response(response, 503, "TooManyStreams", "Too many event streams are open");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&, stream](std::size_t, httplib::DataSink &sink) {
                std::unique_lock lock(stream->mutex);
                stream->ready.wait_for(lock, kKeepAlive,
                                       [&] { return !stream->events.empty() || stream->overflowed || stopping; });
                // A reader that overflowed has missed events, so its stream ends rather than going
                // on with a gap.
                if (stopping || stream->overflowed) return false;
                if (stream->events.empty()) {
                    lock.unlock();
                    // 14 is the length of ": keep-alive\n\n", 12 characters plus two line ends; a
                    // failed write ends the stream.
                    return sink.write(": keep-alive\n\n", 14);
                }
                std::deque<std::string> batch;
                // Taking the whole queue by swap empties it under the lock and leaves the socket
                // writes unlocked, so publish never waits on a slow client.
                batch.swap(stream->events);
                lock.unlock();
                for (const std::string &event : batch)
                    if (!sink.write(event.data(), event.size())) return false;
                return true;
            },
            [&streams, stream](bool) { streams.close(stream); });
    });
    server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        // Only empty bodies are filled, so the 403 and 503 keep their own JSON, while httplib's
        // own errors such as 404 get the same shape.
        if (response.body.empty()) error_response(response, response.status, "HttpError", fmt::format("HTTP status {}", response.status));
    });

    if (!server.bind_to_port(serve.listen.host, serve.listen.port)) {
        watcher->stop();
        restore();
        return std::unexpected(Error::io_stream(fmt::format("Cannot listen on {}", to_string(serve.listen))));
    }
    const bool v6 = serve.listen.host.find(':') != std::string::npos;
    fmt::print("Listening on http://{}:{}/\n", v6 ? "[" + serve.listen.host + "]" : serve.listen.host,
               serve.listen.port);
    std::fflush(stdout);
    std::thread listening([&] { server.listen_after_bind(); });
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // Streams are told first so their providers return false. The server then stops and its thread
    // is joined so no handler still reads the watcher, and only then does the watcher stop and the
    // mask get restored.
    stopping = true;
    streams.wake_all();
    server.stop();
    listening.join();
    watcher->stop();
    restore();
    return {};
}

}  // namespace ov_client
