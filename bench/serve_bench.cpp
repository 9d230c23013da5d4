// `ov_client serve` watching a thousand simulated devices at a 1 s
// interval: the time from a link change in the simulator to its `link`
// event on the server's event stream (p99 within the interval and 50 ms),
// and `GET /api/v1/devices` against the same bytes served by a bare
// cpp-httplib server in this process, each over one kept-alive connection.
// The fleet runs in this process, each device on a loopback address of its
// own. Run only in a private network namespace (it re-runs itself in one).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "private_namespace.hpp"
#include "sample_statistics.hpp"

#include "ov_device_sim/device_sim.hpp"

// Passed to posix_spawn so the server inherits this process's environment.
extern char **environ;

namespace {

using ov_bench::percentile;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace sim = ov_device_sim;

constexpr std::size_t kDevices = 1000;
constexpr int kIntervalMs = 1000;
// Link changes are made during this window, one every kChangeEvery, so about 200 devices get one.
constexpr int kWindowSeconds = 20;
constexpr auto kChangeEvery = std::chrono::milliseconds(100);
// 1050 ms: one poll interval plus 50 ms.
constexpr double kGoalLatencyMs = kIntervalMs + 50;
constexpr auto kReadyLimit = std::chrono::seconds(120);
constexpr std::uint64_t kBaseSerial = 3000000;
constexpr int kServerPort = 18080;
// Odd, so the nearest-rank median at 0.5 is the single middle sample: index 0.5 * 30 + 0.5 = 15.5,
// truncated to 15.
constexpr int kRounds = 31;

// Announcements are off because the server gets every device's address and port on its command
// line.
std::unique_ptr<sim::Simulator> start_fleet() {
    sim::FleetFlags flags;
    flags.devices = kDevices;
    flags.address = "127.0.0.1";
    flags.address_per_device = true;
    flags.base_serial = kBaseSerial;
    auto fleet = sim::make_fleet(flags);
    if (!fleet) return nullptr;
    for (auto &device : fleet->devices) device.announce.enabled = false;
    auto simulator = std::make_unique<sim::Simulator>(*std::move(fleet));
    if (auto started = simulator->start(); !started) {
        fmt::print(stderr, "simulator: {}\n", started.error());
        return nullptr;
    }
    return simulator;
}

// The child's stdout and stderr go to /dev/null; posix_spawn does no PATH search, so argv[0] must
// be a path. Returns -1 if the spawn fails.
pid_t spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The `link` events of interface 0 as the stream brought them: serial
// number and arrival.
struct StreamEvents {
    // Written by the stream reader thread and read by main after that thread is joined.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> links;
};

// Median milliseconds of `rounds` GETs of `path` over one connection.
double median_get_ms(httplib::Client &client, const char *path, std::size_t &bytes) {
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        const auto answer = client.Get(path);
        times.push_back(Millis(Clock::now() - start).count());
        // Any failed or non-200 answer makes the whole measure -1; bytes keeps the size of the
        // last body.
        if (!answer || answer->status != 200) return -1;
        bytes = answer->body.size();
    }
    return percentile(times, 0.5);
}

}  // namespace

int main(int, char **argv) {
    ov_bench::ensure_private_namespace(argv[0], argv);
    // Room for four descriptors per device.
    if (auto raised = sim::raise_open_file_limit(4 * kDevices); !raised) {
        fmt::print(stderr, "{}\n", raised.error());
        return 2;
    }
    auto fleet = start_fleet();
    if (!fleet) return 2;
    std::vector<std::string> server_argv{OV_CLIENT_PATH};
    for (std::size_t i = 0; i < fleet->size(); ++i)
        server_argv.insert(server_argv.end(), {"--address", fmt::format("{}:{}", fleet->address(i), fleet->port(i))});
    server_argv.insert(server_argv.end(), {"serve", "--listen", fmt::format("127.0.0.1:{}", kServerPort),
                                           "--interval", std::to_string(kIntervalMs)});
    const pid_t server = spawn(server_argv);
    if (server < 0) return 2;
    // Reaps the server after SIGTERM so it is gone before main returns.
    const auto stop_server = [&] {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    };

    httplib::Client api("127.0.0.1", kServerPort);
    api.set_keep_alive(true);
    const auto ready_start = Clock::now();
    // Polls every 200 ms until the device list shows all 1000 devices reachable; parse called with
    // exceptions off returns a discarded value on bad JSON instead of throwing.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (const auto answer = api.Get("/api/v1/devices"); answer && answer->status == 200) {
            const auto document = nlohmann::json::parse(answer->body, nullptr, false);
            std::size_t reachable = 0;
            if (!document.is_discarded())
                for (const auto &device : document["devices"]) reachable += device.value("reachable", false);
            if (reachable == kDevices) break;
        }
        // Gives up after kReadyLimit (120 s), stopping the server first.
        if (Clock::now() - ready_start > kReadyLimit) {
            fmt::print(stderr, "the server did not see all {} devices within {} s\n", kDevices,
                       std::chrono::duration_cast<std::chrono::seconds>(kReadyLimit).count());
            stop_server();
            return 1;
        }
    }
    const Millis ready_time = Clock::now() - ready_start;

    StreamEvents events;
    std::atomic<bool> streaming{true};
    std::atomic<bool> opened{false};
    // The reader holds the event stream open through the whole change window.
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", kServerPort);
        stream.set_read_timeout(2, 0);
        std::string pending;
        std::string name;
        // The stream ends when the receiver says so, at the latest a read
        // timeout after `streaming` turns false (keep-alive comments and
        // events keep it busy until then).
        stream.Get("/api/v1/events", [&](const char *data, std::size_t length) {
            // Set on the first bytes the stream delivers; main waits for it before making any
            // change.
            opened = true;
            // One timestamp per received chunk, so events arriving in the same chunk share an
            // arrival time.
            const auto now = Clock::now();
            pending.append(data, length);
            // Splits on newlines and keeps an incomplete line in pending for the next chunk. name
            // holds the last event: value, so after event: link the following data: line is
            // counted.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.starts_with("event: ")) name = line.substr(7);
                if (!line.starts_with("data: ") || name != "link") continue;
                const auto document = nlohmann::json::parse(line.substr(6), nullptr, false);
                // Only interface 0 counts; a missing interface field reads as -1 and is skipped.
                if (document.is_discarded() || document.value("interface", -1) != 0) continue;
                std::lock_guard lock(events.mutex);
                events.links.emplace_back(document["serial_number"].get<std::uint64_t>(), now);
            }
            // Returning false ends the stream once streaming has been cleared.
            return streaming.load();
        });
    });
    while (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const auto window_start = Clock::now();
    std::vector<std::pair<std::uint64_t, Clock::time_point>> changes;
    // Starts at device 1, so device 0 is never changed.
    for (std::size_t device = 1; Clock::now() < window_start + std::chrono::seconds(kWindowSeconds) && device < kDevices;
         ++device) {
        // Scheduled against window_start, not the previous change, so a slow edit does not push
        // the rest back: device n is changed at (n - 1) * 100 ms.
        std::this_thread::sleep_until(window_start + kChangeEvery * static_cast<int>(device - 1));
        // The change time is taken before the edit, so the latency includes the edit itself.
        changes.emplace_back(kBaseSerial + device, Clock::now());
        fleet->edit(device, [](sim::DeviceSpec &spec) { spec.interfaces[0].link_state = 0; });
    }
    // Room for the last changes' events.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));

    // The device list, and the same bytes from a bare server, in turns.
    std::size_t list_bytes = 0;
    // Measured while the event stream is still open.
    const double list_ms = median_get_ms(api, "/api/v1/devices", list_bytes);
    // Filler of the list's exact size, so both servers send bodies of equal length.
    std::string same_bytes(list_bytes, 'x');
    httplib::Server bare;
    bare.Get("/devices", [&](const httplib::Request &, httplib::Response &answer) {
        answer.set_content(same_bytes, "application/json");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    std::thread bare_thread([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_keep_alive(true);
    std::size_t bare_bytes = 0;
    const double bare_ms = median_get_ms(bare_client, "/devices", bare_bytes);
    // stop makes listen_after_bind return, so the thread can be joined.
    bare.stop();
    bare_thread.join();

    // The reader stops at its next chunk, or after its 2 s read timeout.
    streaming = false;
    reader.join();
    stop_server();

    std::vector<double> latencies;
    std::size_t missed = 0;
    {
        std::lock_guard lock(events.mutex);
        // Each change is matched with the first link event of its serial at or after the change: a
        // change at t with an event at t + 640 ms gives 640.
        for (const auto &[serial, at] : changes) {
            auto event = std::ranges::find_if(events.links,
                                              [&](const auto &e) { return e.first == serial && e.second >= at; });
            if (event == events.links.end()) ++missed;
            else latencies.push_back(Millis(event->second - at).count());
        }
    }
    // Fails when no change got an event or either list measurement failed.
    if (latencies.empty() || list_ms < 0 || bare_ms <= 0) {
        fmt::print(stderr, "a run failed ({} events, list {} ms, bare {} ms)\n", latencies.size(), list_ms, bare_ms);
        return 1;
    }
    // Any change without an event forces p99 to 1e9, so the goal reads FAIL. Otherwise nearest
    // rank: with 200 latencies the index is 0.99 * 199 + 0.5 = 197.51, truncated to 197, the third
    // largest.
    const double p99 = missed > 0 ? 1e9 : percentile(latencies, 0.99);
    fmt::print("{} devices served at a {} ms interval; all reachable after {:.0f} ms\n", kDevices, kIntervalMs,
               ready_time.count());
    // Percentile 1.0 is the largest latency, again 1e9 when any change was missed.
    fmt::print("link change to the event stream: {} changes, {} without an event; p50 {:.1f} ms, p99 {:.1f} ms, "
               "worst {:.1f} ms\n",
               changes.size(), missed, percentile(latencies, 0.5), p99, missed > 0 ? 1e9 : percentile(latencies, 1.0));
    fmt::print("GET /api/v1/devices: {} bytes, median {:.2f} ms over {} requests; the same bytes from a bare "
               "cpp-httplib server: {:.2f} ms\n",
               list_bytes, list_ms, kRounds, bare_ms);
    // The p99 expressed in poll intervals: 900 ms gives 0.900.
    fmt::print("ratio serve_link_change_to_sse_p99_ms {:.3f} the poll interval, {} ms\n", p99 / kIntervalMs,
               kIntervalMs);
    fmt::print("ratio serve_devices_1000_ms {:.3f} the same bytes from a bare server, {:.2f} ms\n", list_ms / bare_ms,
               bare_ms);
    fmt::print("goal serve_link_change_to_sse_p99_ms {:.1f} <= {:g} {}\n", p99, kGoalLatencyMs,
               p99 <= kGoalLatencyMs ? "ok" : "FAIL");
    fmt::print("measure serve_devices_1000_ms {:.2f} (bare {:.2f} ms, {:.2f} x)\n", list_ms, bare_ms,
               list_ms / bare_ms);
    // Exits 0 whatever the goal line says.
    return 0;
}
