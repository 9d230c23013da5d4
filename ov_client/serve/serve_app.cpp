// Every request passes the guard first (Host, then for a request that
// changes something its Origin, then where the server has a token that
// token for all but the page's own files, then the size of its body); the
// routes only read and act. Event streams hold a thread each, so fewer of
// them are allowed than the server has threads.
#include "serve_app.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device_actions.hpp"
#include "error.hpp"
#include "eth_config_json.hpp"
#include "event_streams.hpp"
#include "firmware_updates.hpp"
#include "guarded_server.hpp"
#include "json_words.hpp"
#include "ov_sdk_client/watch.hpp"
#include "request_guard.hpp"
#include "served_documents.hpp"
#include "watch_render.hpp"
#include "web_assets.hpp"

namespace ov_client::serve {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::size_t kMaxStreams = 8;
// Cap on the events waiting in one stream's queue, handed to EventStreams.
constexpr std::size_t kMaxQueuedPerStream = 4096;
constexpr std::size_t kMaxJsonBody = 64 * 1024;
constexpr std::size_t kMaxRunningUpdates = 256;
// How long a stream waits for a batch before it writes a keep-alive comment; such a write also
// lets a departed client fail a write and free its thread.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Floor on the poll interval: run raises an --interval of 0 to 10 ms.
constexpr std::uint64_t kMinIntervalMs = 10;
constexpr std::string_view kFirmwarePath = "/api/v1/firmware-updates";
constexpr std::string_view kEventsPath = "/api/v1/events";
constexpr std::string_view kJson = "application/json";

// The words of errors that the HTTP layer finds before any device is asked.
const char *http_kind(int status) {
    switch (status) {
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 405: return "MethodNotAllowed";
    case 411: return "LengthRequired";
    case 413: return "PayloadTooLarge";
    case 414: return "UriTooLong";
    case 415: return "UnsupportedMediaType";
    case 503: return "ServiceUnavailable";
    // Any status not listed, for example 500, gets the kind "HttpError".
    default: return "HttpError";
    }
}

void http_error(Response &response, int status, std::string message) {
    // serial_number is null because these errors come from the request itself, not from a device.
    const json body = {{"schema_version", kJsonSchemaVersion},
                       {"error", {{"kind", http_kind(status)}, {"message", std::move(message)}, {"serial_number", nullptr}}}};
    response.status = status;
    response.set_content(body.dump(), std::string(kJson));
}

void device_error(Response &response, const Error &error, int status = 0) {
    // A status of 0 means the status is taken from the error by http_status; the eth-config routes
    // pass 404 to override it.
    response.status = status != 0 ? status : http_status(error);
    response.set_content(error_document(error), std::string(kJson));
}

void send(Response &response, const std::expected<json, Error> &answer) {
    if (!answer) return device_error(response, answer.error());
    // The replace handler puts a replacement character in for invalid UTF-8 in device strings,
    // where the default dump would throw.
    response.set_content(answer->dump(-1, ' ', false, json::error_handler_t::replace), std::string(kJson));
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    // from_chars rejects a sign, leading blanks and overflow; trailing text fails the end check.
    // For example, "12a" stops at 'a', and "18446744073709551616" is out of range; the empty text
    // is refused explicitly.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A serial number in a path that fits no 64-bit number names no device.
std::expected<std::uint64_t, Error> serial_in(const Request &request, std::size_t group = 1) {
    // Group 1 is the ([^/]+) part of the route's pattern.
    const std::string text = request.matches[static_cast<int>(group)];
    if (const auto n = number(text)) return *n;
    return std::unexpected(Error::device_not_found(0));
}

std::optional<json> json_body(const Request &request, Response &response) {
    // With exceptions off, malformed JSON yields a discarded value instead of throwing.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        http_error(response, 400, "The body is not a JSON document");
        return std::nullopt;
    }
    return body;
}

// Every method but GET and HEAD, OPTIONS and DELETE included, counts as a change and must pass the
// Origin check.
bool changes_state(const Request &request) { return request.method != "GET" && request.method != "HEAD"; }

// Devices named as a comma-separated list, in the query ("devices=1,2" or
// repeated "device=1") or a multipart field "devices".
std::optional<std::vector<std::uint64_t>> named_devices(const Request &request) {
    std::vector<std::string> texts;
    const auto split = [&](const std::string &list) {
        std::stringstream stream(list);
        for (std::string item; std::getline(stream, item, ',');) texts.push_back(item);
    };
    for (std::size_t i = 0; i < request.get_param_value_count("devices"); ++i)
        split(request.get_param_value("devices", i));
    for (std::size_t i = 0; i < request.get_param_value_count("device"); ++i)
        texts.push_back(request.get_param_value("device", i));
    if (request.has_file("devices")) split(request.get_file_value("devices").content);
    std::vector<std::uint64_t> serials;
    // Duplicates are dropped and first appearance keeps the order: "devices=1,2&device=2" gives
    // [1, 2]. One bad item refuses the whole list, so "1,,2" fails on its empty item.
    for (const std::string &text : texts) {
        const auto n = number(text);
        if (!n) return std::nullopt;
        if (std::ranges::find(serials, *n) == serials.end()) serials.push_back(*n);
    }
    return serials;
}

std::string make_token() {
    std::array<unsigned char, 24> bytes{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or fail, for example on EINTR, so it is called
    // until all 24 bytes are filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    std::string token;
    // Two hex digits per byte give a 48-character token.
    for (const unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

std::expected<std::string, std::string> read_token(const std::string &path) {
    std::ifstream file(path);
    std::string token;
    if (!file || !std::getline(file, token)) return std::unexpected(fmt::format("Cannot read the token from {}", path));
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    // The 16-character minimum applies after trimming.
    if (token.size() < 16) return std::unexpected(fmt::format("The token in {} is shorter than 16 characters", path));
    return token;
}

std::string url_of(const ov_sdk_client::HostPort &listen) {
    const bool v6 = listen.host.find(':') != std::string::npos;
    return fmt::format("http://{}:{}/", v6 ? "[" + listen.host + "]" : listen.host, listen.port);
}

class App {
public:
    // Members start in declaration order, so actions_ exists before updates_, which keeps a
    // reference to it; server_ comes last and is destroyed first, before the objects its handlers
    // use.
    App(const ServeOptions &options, ov_sdk_client::Watcher &watcher, EventStreams &streams, std::string token)
        : options_(options), watcher_(watcher), streams_(streams), token_(std::move(token)),
          actions_(watcher, ov_sdk_client::Duration::from_millis(options.tcp_timeout_ms)),
          updates_(actions_, [this](const json &event) {
              // Each progress document reaches every open stream as a "firmware" event.
              streams_.publish(server_sent_event("firmware", event.dump(-1, ' ', false, json::error_handler_t::replace)));
          }, kMaxRunningUpdates),
          server_(ServerLimits{}) {
        // The largest body any route takes; guard narrows the limit to kMaxJsonBody for every
        // other path.
        server_.set_payload_max_length(kMaxFirmwareImage);
        server_.set_pre_routing_handler([this](const Request &q, Response &r) { return guard(q, r); });
        server_.set_error_handler([](const Request &, Response &response) {
            // A response that already has a body keeps it; an empty one, such as httplib's for a
            // path no route matches, gets the JSON error object.
            if (response.body.empty()) http_error(response, response.status, fmt::format("HTTP status {}", response.status));
            // A refused request may have left its body, or worse, unread.
            GuardedServer::close_after_response();
            response.set_header("Connection", "close");
        });
        server_.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
        routes();
    }

    // Binding is separate from serving so that run can report a busy address before any serving
    // thread starts.
    bool bind() { return server_.bind_to_port(options_.listen.host, options_.listen.port); }
    void serve() { server_.listen_after_bind(); }
    void stop() {
        // Streams stop first so that content providers waiting in next() can end before the
        // server's threads are joined.
        streams_.stop();
        server_.stop();
    }
    // Kept apart from stop so that run can cancel updates even when binding failed.
    void stop_updates() { updates_.stop(); }

private:
    // The page's own files hold no device data, and the page must load to
    // ask for the token; everything else (a path yet unknown too) needs it.
    static bool is_page_file(const Request &request) {
        // A state-changing request never counts as a page file, so a POST to an asset's path still
        // needs the token.
        if (changes_state(request)) return false;
        return std::ranges::any_of(web_assets(), [&](const WebAsset &asset) { return asset.path == request.path; });
    }

    // A browser's EventSource sends no headers, so the event stream takes
    // the token as a query parameter too (RFC 6750's URI form).
    bool carries_token(const Request &request) const {
        if (bearer_matches(request.get_header_value("Authorization"), token_)) return true;
        // The query form is accepted on the events path only; everywhere else only the header
        // counts.
        return request.path == kEventsPath && request.has_param("access_token") &&
               token_matches(request.get_param_value("access_token"), token_);
    }

    httplib::Server::HandlerResponse guard(const Request &request, Response &response) {
        using Handled = httplib::Server::HandlerResponse;
        const auto refuse = [&](int status, std::string message) {
            http_error(response, status, std::move(message));
            return Handled::Handled;
        };
        // Host is checked first, so a page reached by DNS rebinding gets 403 before the token is
        // even looked at.
        if (!host_names_server(request.get_header_value("Host"), options_.listen))
            return refuse(403, "The Host header does not name this server");
        if (changes_state(request)) {
            if (!origin_allowed(request.get_header_value("Origin"), options_.listen))
                return refuse(403, "Requests that change something are taken from this server's own page only");
        }
        // A token exists beyond loopback, or where one was given; it guards
        // reads too, since the device list and events are the lab's business.
        if (!token_.empty() && !is_page_file(request) && !carries_token(request))
            return refuse(401, "This request needs the server's token as \"Authorization: Bearer <token>\"");
        const bool firmware = request.path == kFirmwarePath;
        const std::size_t limit = firmware ? kMaxFirmwareImage : kMaxJsonBody;
        // Chunked bodies are taken for the firmware path only; any other body must declare its
        // length so that the size check below can apply.
        if (request.has_header("Transfer-Encoding") && !firmware)
            return refuse(411, "A body needs a Content-Length");
        const std::string length_text = request.get_header_value("Content-Length");
        // A missing Content-Length counts as 0, while "12x" or "-1" is answered with 400.
        const auto length = length_text.empty() ? std::optional<std::uint64_t>{0} : number(length_text);
        if (!length) return refuse(400, "The Content-Length is not a number");
        // For example, a 70,000-byte nickname body exceeds the 65,536-byte limit and is refused
        // before it is read.
        if (*length > limit)
            return refuse(413, fmt::format("The body is larger than the {} bytes this request takes", limit));
        // httplib would read a form's fields from a body of this type and
        // refuse any larger than 8 KiB; an image is no form.
        if (firmware && request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
            return refuse(415, "Send the image as application/octet-stream or as the \"image\" of a multipart/form-data body");
        // A chunked body's length is unknown, so it gets the deadline of the largest body allowed;
        // no length and no chunks makes the stream end the body at once.
        if (request.has_header("Transfer-Encoding"))
            GuardedServer::body_follows(limit);
        else if (length_text.empty())
            GuardedServer::body_follows(std::nullopt);
        else
            GuardedServer::body_follows(*length);
        // Unhandled lets routing go on to the matching route.
        return Handled::Unhandled;
    }

    void routes() {
        server_.Get("/api/v1/devices", [this](const Request &, Response &r) {
            // Answered from the watcher's current list; no device is asked.
            r.set_content(devices_document(watcher_.devices()), std::string(kJson));
        });
        // The pattern takes any text without a slash, so "/api/v1/devices/abc" reaches serial_in
        // and gets a device-not-found error instead of httplib's 404.
        server_.Get(R"(/api/v1/devices/([^/]+))", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            send(r, serial ? actions_.info(*serial) : std::unexpected(serial.error()));
        });
        server_.Get(R"(/api/v1/devices/([^/]+)/status)", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            send(r, serial ? actions_.status(*serial) : std::unexpected(serial.error()));
        });
        server_.Put(R"(/api/v1/devices/([^/]+)/nickname)", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            if (!serial) return device_error(r, serial.error());
            const auto body = json_body(q, r);
            if (!body) return;
            // find is called only on an object; an array or string body counts as naming no
            // nickname.
            const auto nickname = body->is_object() ? body->find("nickname") : body->end();
            if (nickname == body->end() || !nickname->is_string())
                return http_error(r, 400, "The body names no \"nickname\" string");
            send(r, actions_.set_nickname(*serial, nickname->get<std::string>()));
        });
        server_.Post(R"(/api/v1/devices/([^/]+)/identify)", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            send(r, serial ? actions_.identify(*serial) : std::unexpected(serial.error()));
        });
        server_.Get(R"(/api/v1/devices/([^/]+)/interfaces/([0-9]+)/eth-config)", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            // The pattern admits digits only, but the text can still overflow 64 bits, which
            // number rejects; either failure answers 404 with an invalid-interface error.
            const auto interface = number(q.matches[2].str());
            if (!serial || !interface) return device_error(r, Error::invalid_interface(0), 404);
            send(r, actions_.eth_config(*serial, *interface));
        });
        server_.Put(R"(/api/v1/devices/([^/]+)/interfaces/([0-9]+)/eth-config)", [this](const Request &q, Response &r) {
            auto serial = serial_in(q);
            const auto interface = number(q.matches[2].str());
            if (!serial || !interface) return device_error(r, Error::invalid_interface(0), 404);
            const auto body = json_body(q, r);
            if (!body) return;
            // eth_config_of checks the body's shape, and its error goes out as any device error
            // would.
            const auto config = eth_config_of(*body);
            if (!config) return device_error(r, config.error());
            send(r, actions_.set_eth_config(*serial, *interface, *config));
        });
        server_.Post(std::string(kFirmwarePath), [this](const Request &q, Response &r) { start_update(q, r); });
        server_.Get(R"(/api/v1/firmware-updates/([^/]+))", [this](const Request &q, Response &r) {
            // The id is matched as given; an id that start never returned gives 404.
            const auto found = updates_.find(q.matches[1].str());
            if (!found) return http_error(r, 404, fmt::format("No firmware update has the id {}", q.matches[1].str()));
            r.set_content(found->dump(), std::string(kJson));
        });
        server_.Get(std::string(kEventsPath), [this](const Request &, Response &r) { open_stream(r); });
        server_.Get("/metrics", [this](const Request &, Response &r) {
            r.set_content(metrics_text(watcher_.devices(), watcher_.dropped_events()), "text/plain; version=0.0.4; charset=utf-8");
        });
        for (const WebAsset &asset : web_assets()) {
            // The asset is captured by value, since the route outlives this loop.
            server_.Get(std::string(asset.path), [asset](const Request &, Response &r) {
                // The page loads nothing from anywhere but this server.
                r.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
                r.set_content(std::string(asset.body), std::string(asset.content_type));
            });
        }
    }

    void start_update(const Request &request, Response &response) {
        // The device list is checked before the image is copied, so a bad list costs no copy.
        const auto devices = named_devices(request);
        if (!devices) return http_error(response, 400, "A device is named by a serial number that is no number");
        if (devices->empty()) return http_error(response, 400, "No device is named for the update");
        std::string image;
        if (request.is_multipart_form_data()) {
            if (!request.has_file("image")) return http_error(response, 400, "The form holds no \"image\"");
            image = request.get_file_value("image").content;
        } else {
            // Without multipart the raw body is the image; guard has already refused form-encoded
            // bodies on this path.
            image = request.body;
        }
        auto started = updates_.start(*devices, std::move(image));
        if (!started) {
            // start refuses all devices or none, and its status (404, 409 or 503) and document are
            // passed through unchanged.
            response.status = started.error().status;
            return response.set_content(started.error().document, std::string(kJson));
        }
        response.status = 202;
        // Location names the status route: for an update_id X it is "/api/v1/firmware-updates/X".
        response.set_header("Location", fmt::format("{}/{}", kFirmwarePath, (*started)["update_id"].get<std::string>()));
        response.set_content(started->dump(), std::string(kJson));
    }

    // The stream starts with the whole device list, so a reader knows where
    // the changes start from.
    void open_stream(Response &response) {
        auto stream = streams_.open();
        // open gives nothing once kMaxStreams streams are open.
        if (!stream) return http_error(response, 503, "Too many event streams are open");
        // The lambda below is not mutable, so its captures are const; the pending first event
        // lives behind a shared pointer that a call can empty.
        auto first = std::make_shared<std::string>(server_sent_event("devices", devices_document(watcher_.devices())));
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, stream, first](std::size_t, httplib::DataSink &sink) {
                // The first call sends the device-list snapshot and empties it; every later call
                // waits for a batch.
                if (!first->empty()) {
                    const std::string text = std::exchange(*first, std::string());
                    return sink.write(text.data(), text.size());
                }
                const auto batch = streams_.next(*stream, kKeepAlive);
                // No batch ends the response; an empty batch means the wait timed out and sends a
                // 14-byte comment line.
                if (!batch) return false;
                if (batch->empty()) return sink.write(": keep-alive\n\n", 14);
                for (const std::string &event : *batch)
                    if (!sink.write(event.data(), event.size())) return false;
                return true;
            },
            [this, stream](bool) { streams_.close(stream); });
    }

    // A reference: the ServeOptions must outlive the App.
    const ServeOptions &options_;
    ov_sdk_client::Watcher &watcher_;
    EventStreams &streams_;
    std::string token_;
    DeviceActions actions_;
    FirmwareUpdates updates_;
    GuardedServer server_;
};

}  // namespace

int run(const ServeOptions &options) {
    std::string token;
    // A token file wins; without one, only a non-loopback listening address gets a random token,
    // and a loopback one gets none.
    if (!options.token_file.empty()) {
        auto read = read_token(options.token_file);
        if (!read) {
            std::fprintf(stderr, "ov_client serve: %s\n", read.error().c_str());
            return 1;
        }
        token = std::move(*read);
    } else if (!is_loopback_host(options.listen.host)) {
        token = make_token();
    }

    ov_sdk_client::WatchOptions watch;
    watch.interval = ov_sdk_client::Duration::from_millis(std::max(options.interval_ms, kMinIntervalMs));
    watch.tcp_timeout = ov_sdk_client::Duration::from_millis(options.tcp_timeout_ms);
    // Browsing runs only when no --address was given.
    watch.browse = options.addresses.empty();
    watch.addresses = options.addresses;
    watch.interfaces = options.interfaces;

    // Blocked before any thread starts, so every thread inherits the mask and
    // the stop signals wait for sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    EventStreams streams(kMaxStreams, kMaxQueuedPerStream);
    // streams is declared before the watcher that publishes into it, so it outlives every
    // callback.
    auto watcher = ov_sdk_client::Watcher::start(watch, [&](const ov_sdk_client::WatchEvent &event) {
        streams.publish(server_sent_event(change_word(event.change), watch_json_line(event)));
    });
    if (!watcher) {
        std::fprintf(stderr, "ov_client serve: %s\n", client_error_message(watcher.error()).c_str());
        return 1;
    }
    int status = 0;
    {
        // App lives in an inner scope so that its server and updates are gone before the watcher
        // stops.
        App app(options, *watcher, streams, token);
        if (!app.bind()) {
            std::fprintf(stderr, "ov_client serve: Cannot listen on %s\n", to_string(options.listen).c_str());
            status = 1;
        } else {
            std::printf("Listening on %s\n", url_of(options.listen).c_str());
            // Only a generated token is printed; one read from a file is not echoed.
            if (!token.empty() && options.token_file.empty()) std::printf("Token: %s\n", token.c_str());
            std::fflush(stdout);
            std::thread listening([&] { app.serve(); });
            int signal = 0;
            // Both signals are blocked, so neither kills the process: sigwait returns once either
            // arrives.
            sigwait(&stop_signals, &signal);
            // Stopping the server makes listen_after_bind return, after which the serving thread
            // can be joined.
            app.stop();
            listening.join();
        }
        // Runs on both paths, bound or not: running updates are cancelled before their next chunk
        // and their threads joined.
        app.stop_updates();
    }
    // The watcher stops last, after App is destroyed, and streams still exists for any event it
    // publishes meanwhile.
    watcher->stop();
    return status;
}

}  // namespace ov_client::serve
