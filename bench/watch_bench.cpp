// Watching a thousand simulated devices at a 1 s interval with
// `ov_client --json watch`: its CPU time per poll exchange against the bare
// poller's (watch_bare_client: the same frames from one epoll thread, run at
// the same time against a fleet of its own), and the time from a link
// change in the simulator to the watcher's JSON line about it. Both share
// two cores with the simulators, so one window's ratio swings with what
// else ran in it; the goal takes the median of several windows, and the
// latency goal the changes of all of them. The fleets
// run in this process, each device on a loopback address of its own, so
// that every exchange is counted where it is answered and every change is
// timed where it is made. Run only in a private network namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "private_namespace.hpp"
#include "sample_statistics.hpp"

#include "ov_device_sim/device_sim.hpp"

extern char **environ;

namespace {

using ov_bench::percentile;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace sim = ov_device_sim;

constexpr std::size_t kDevices = 1000;
constexpr int kIntervalMs = 1000;
constexpr int kWindowSeconds = 10;
constexpr int kWindows = 5;
// A link change every this often during the window, each on a device of its own.
constexpr auto kChangeEvery = std::chrono::milliseconds(100);
constexpr double kGoalCpu = 1.3;
constexpr double kGoalLatencyMs = kIntervalMs + 50;
constexpr auto kAppearLimit = std::chrono::seconds(120);
constexpr std::uint64_t kWatchedSerial = 1000000;

std::unique_ptr<sim::Simulator> start_fleet(const char *first_address, std::uint64_t base_serial) {
    sim::FleetFlags flags;
    flags.devices = kDevices;
    flags.address = first_address;
    flags.address_per_device = true;
    flags.base_serial = base_serial;
    auto fleet = sim::make_fleet(flags);
    if (!fleet) return nullptr;
    for (auto &device : fleet->devices) {
        device.announce.enabled = false;
        device.request_log_limit = 64;
    }
    auto simulator = std::make_unique<sim::Simulator>(*std::move(fleet));
    if (auto started = simulator->start(); !started) {
        fmt::print(stderr, "simulator: {}\n", started.error());
        return nullptr;
    }
    return simulator;
}

std::vector<std::string> endpoints(const sim::Simulator &simulator) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < simulator.size(); ++i)
        out.push_back(fmt::format("{}:{}", simulator.address(i), simulator.port(i)));
    return out;
}

pid_t spawn(const std::vector<std::string> &argv, int out_fd, const char *out_path) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User and system CPU of a running process, in milliseconds.
double process_cpu_ms(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 13) return -1;
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(words[11]) + std::stod(words[12])) * tick_ms;
}

std::uint64_t requests_answered(const sim::Simulator &simulator) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < simulator.size(); ++i) total += simulator.activity(i).requests_received;
    return total;
}

// The frames of one poll, as device 0 received them: from its first logged
// request to the next time the same one comes.
std::string poll_frames(const sim::Simulator &simulator) {
    const auto log = simulator.requests(0);
    std::size_t length = 1;
    while (length < log.size() && log[length] != log[0]) ++length;
    if (log.empty() || length == log.size()) return {};
    std::string frames;
    for (std::size_t i = 0; i < length; ++i) {
        frames += fmt::format("{}{:x}", i == 0 ? "" : ",", log[i].command);
        if (!log[i].payload.empty()) frames += ':';
        for (std::uint8_t b : log[i].payload) frames += fmt::format("{:02x}", b);
    }
    return frames;
}

// What the watcher printed: devices that appeared, and when each link
// event arrived.
struct WatcherOutput {
    std::mutex mutex;
    std::size_t appeared = 0;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> link_events;  // serial, arrival
};

void read_watcher(int fd, WatcherOutput &output) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        const auto now = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const auto document = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (document.is_discarded() || !document.contains("event")) continue;
            std::lock_guard lock(output.mutex);
            if (document["event"] == "appeared") ++output.appeared;
            if (document["event"] == "link" && document["interface"] == 0)
                output.link_events.emplace_back(document["serial_number"].get<std::uint64_t>(), now);
        }
    }
}

}  // namespace

int main(int, char **argv) {
    ov_bench::ensure_private_namespace(argv[0], argv);
    // Two fleets' listeners and connections, both ends of the latter.
    if (auto raised = sim::raise_open_file_limit(6 * kDevices); !raised) {
        fmt::print(stderr, "{}\n", raised.error());
        return 2;
    }
    auto watched = start_fleet("127.0.0.1", kWatchedSerial);
    auto polled = start_fleet("127.1.0.1", 2000000);
    if (!watched || !polled) return 2;

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 2;
    std::vector<std::string> watcher_argv{OV_CLIENT_PATH, "--json"};
    for (const auto &endpoint : endpoints(*watched)) watcher_argv.insert(watcher_argv.end(), {"--address", endpoint});
    watcher_argv.insert(watcher_argv.end(), {"watch", "--interval", std::to_string(kIntervalMs)});
    const pid_t watcher = spawn(watcher_argv, pipe_fds[1], nullptr);
    ::close(pipe_fds[1]);
    if (watcher < 0) return 2;
    WatcherOutput output;
    std::thread reader([&] { read_watcher(pipe_fds[0], output); });
    const auto stop_watcher = [&] {
        kill(watcher, SIGTERM);
        waitpid(watcher, nullptr, 0);
        reader.join();
        ::close(pipe_fds[0]);
    };

    const auto appear_start = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(output.mutex);
        if (output.appeared >= kDevices) break;
        if (Clock::now() - appear_start > kAppearLimit) {
            fmt::print(stderr, "only {} of {} devices appeared\n", output.appeared, kDevices);
            stop_watcher();
            return 1;
        }
    }
    const Millis appear_time = Clock::now() - appear_start;
    watched->clear_requests(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs * 5 / 2));
    const std::string frames = poll_frames(*watched);
    if (frames.empty()) {
        fmt::print(stderr, "could not read the frames of one poll\n");
        stop_watcher();
        return 1;
    }

    // One window: the bare poller over the same seconds as the watcher,
    // and a link change every kChangeEvery on a device not changed before.
    // What each spent on how many exchanges.
    struct Window {
        double watcher_cpu_ms = 0;
        std::uint64_t watcher_exchanges = 0;
        double bare_cpu_us = 0;
        unsigned long long bare_exchanges = 0;
        double ratio() const {
            return (watcher_cpu_ms * 1000 / static_cast<double>(watcher_exchanges)) /
                   (bare_cpu_us / static_cast<double>(bare_exchanges));
        }
    };
    std::vector<Window> windows;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> changes;
    std::size_t next_device = 1;
    const std::string bare_out = fmt::format("/tmp/ov_watch_bench_{}.txt", getpid());
    for (int w = 0; w < kWindows; ++w) {
        std::vector<std::string> bare_argv{OV_WATCH_BARE_CLIENT_PATH, std::to_string(kWindowSeconds),
                                           std::to_string(kIntervalMs), frames};
        for (const auto &endpoint : endpoints(*polled)) bare_argv.push_back(endpoint);
        const pid_t bare = spawn(bare_argv, -1, bare_out.c_str());

        Window window;
        const double cpu_start = process_cpu_ms(watcher);
        const std::uint64_t requests_start = requests_answered(*watched);
        const auto window_start = Clock::now();
        for (int k = 0; Clock::now() < window_start + std::chrono::seconds(kWindowSeconds) && next_device < kDevices;
             ++k, ++next_device) {
            std::this_thread::sleep_until(window_start + kChangeEvery * k);
            changes.emplace_back(kWatchedSerial + next_device, Clock::now());
            watched->edit(next_device, [](sim::DeviceSpec &spec) { spec.interfaces[0].link_state = 0; });
        }
        std::this_thread::sleep_until(window_start + std::chrono::seconds(kWindowSeconds));
        window.watcher_cpu_ms = process_cpu_ms(watcher) - cpu_start;
        window.watcher_exchanges = requests_answered(*watched) - requests_start;

        int bare_status = 0;
        waitpid(bare, &bare_status, 0);
        {
            std::ifstream in(bare_out);
            std::string word;
            in >> word >> window.bare_exchanges >> word >> window.bare_cpu_us;
        }
        std::remove(bare_out.c_str());
        if (!WIFEXITED(bare_status) || WEXITSTATUS(bare_status) != 0 || window.bare_exchanges == 0 ||
            window.watcher_exchanges == 0) {
            fmt::print(stderr, "window {} failed (bare poller status {}, {} exchanges; watcher {} exchanges)\n", w,
                       bare_status, window.bare_exchanges, window.watcher_exchanges);
            stop_watcher();
            return 1;
        }
        windows.push_back(window);
    }
    // Room for the last changes' events.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIntervalMs));

    std::vector<double> latencies;
    std::size_t missed = 0;
    {
        std::lock_guard lock(output.mutex);
        for (const auto &[serial, at] : changes) {
            auto event = std::ranges::find_if(output.link_events, [&](const auto &e) { return e.first == serial && e.second >= at; });
            if (event == output.link_events.end()) ++missed;
            else latencies.push_back(Millis(event->second - at).count());
        }
    }
    stop_watcher();
    if (latencies.empty()) {
        fmt::print(stderr, "no link change had its event\n");
        return 1;
    }

    std::vector<double> ratios;
    double watcher_cpu = 0, bare_cpu_us = 0;
    std::uint64_t watcher_exchanges = 0, bare_exchanges = 0;
    for (const Window &window : windows) {
        ratios.push_back(window.ratio());
        watcher_cpu += window.watcher_cpu_ms;
        watcher_exchanges += window.watcher_exchanges;
        bare_cpu_us += window.bare_cpu_us;
        bare_exchanges += window.bare_exchanges;
    }
    const double cpu_ratio = ov_bench::median(ratios);
    const double p50 = percentile(latencies, 0.50), p99 = percentile(latencies, 0.99);
    const double worst = missed > 0 ? 1e9 : percentile(latencies, 1.0);
    fmt::print("{} devices watched at a {} ms interval; all appeared after {:.0f} ms; poll frames {}\n", kDevices,
               kIntervalMs, appear_time.count(), frames);
    fmt::print("over {} windows of {} s: ov_client watch {:.0f} ms CPU for {} exchanges ({:.2f} us each); bare "
               "poller {:.0f} ms CPU for {} exchanges ({:.2f} us each)\n",
               kWindows, kWindowSeconds, watcher_cpu, watcher_exchanges,
               watcher_cpu * 1000 / static_cast<double>(watcher_exchanges), bare_cpu_us / 1000, bare_exchanges,
               bare_cpu_us / static_cast<double>(bare_exchanges));
    fmt::print("per-window CPU ratios:");
    for (const double r : ratios) fmt::print(" {:.3f}", r);
    fmt::print("\n");
    fmt::print("link change to the watcher's line: {} changes, {} without an event; p50 {:.1f} ms, p99 {:.1f} ms, "
               "worst {:.1f} ms\n",
               changes.size(), missed, p50, p99, worst);
    fmt::print("ratio watch_link_change_to_event_p99_ms {:.3f} the poll interval, {} ms\n",
               (missed > 0 ? 1e9 : p99) / kIntervalMs, kIntervalMs);
    fmt::print("goal watch_cpu_per_poll_vs_bare {:.3f} <= {:g} {}\n", cpu_ratio, kGoalCpu,
               cpu_ratio <= kGoalCpu ? "ok" : "FAIL");
    const double p99_goal = missed > 0 ? 1e9 : p99;
    fmt::print("goal watch_link_change_to_event_p99_ms {:.1f} <= {:g} {}\n", p99_goal, kGoalLatencyMs,
               p99_goal <= kGoalLatencyMs ? "ok" : "FAIL");
    return 0;
}
