// Start-up time and peak memory of whole processes: ov_client printing its
// version, and ov_client scanning with a browse time of zero (no device
// answers), each beside trivial programs started the same way in the same
// run: a C++ one linked like ov_client against the shared C++ runtime (what
// remains is our own cost), and a C one (the cost of a process at all). Every process is started by fork and exec and reaped by wait4: wall
// time from before the fork to after the reap (CLOCK_MONOTONIC), peak
// resident memory from the reaped child's ru_maxrss.
// The scan sends mDNS, so the benchmark runs only inside a private network
// namespace; it re-runs itself through tests/netns_run.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "private_namespace.hpp"

extern char **environ;

namespace {

// Measured runs per program, after the warm-up runs; the programs take turns,
// so a burst of load from elsewhere falls on all of them alike.
constexpr int kDefaultRuns = 51;
constexpr int kWarmupRuns = 5;
constexpr int kMaxRuns = 10000;
// A run that has not ended by then is killed and the benchmark fails.
constexpr int kRunTimeoutMs = 10000;

// The scan's browse time: zero, so all that remains is the cost of the
// process and of setting up and tearing down a scan.
constexpr const char *kBrowseMsText = "0";
constexpr double kBrowseMs = 0;

// Goals; see docs/performance.md for why these limits.
constexpr double kGoalVersionVsTrivialCpp = 1.3;
constexpr long kGoalVersionRssKib = 8192;
constexpr double kGoalEmptyScanOverheadMs = 10.0;
constexpr double kGoalEmptyScanVsTrivial = 3.0;
constexpr long kGoalEmptyScanRssKib = 8192;

double now_ms() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A "Name:   value kB" line of /proc/self/status, in KiB.
long self_status_kib(std::string_view key) {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    std::array<char, 256> line{};
    long value = -1;
    while (std::fgets(line.data(), static_cast<int>(line.size()), status) != nullptr) {
        const std::string_view text(line.data());
        if (text.starts_with(key) && text.size() > key.size() && text[key.size()] == ':') {
            value = std::strtol(line.data() + key.size() + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

struct Program {
    std::string label;
    std::vector<std::string> argv;
    int expected_status = 0;
    std::vector<char *> c_argv{};  // built once, before any fork
    std::vector<double> wall_ms{};
    std::vector<long> rss_kib{};
};

struct Run {
    double wall_ms = 0;
    long rss_kib = 0;
};

// One start of the program: fork, exec with standard output and error on
// /dev/null, wait for the end. Fails on a start that does not work, a run
// that outlasts kRunTimeoutMs, or an exit other than the expected one.
std::optional<Run> run_once(Program &program) {
    const double start = now_ms();
    const pid_t pid = ::fork();
    if (pid < 0) {
        fmt::print(stderr, "startup_bench: fork: {}\n", std::strerror(errno));
        return std::nullopt;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO) ::close(null);
        }
        ::execve(program.c_argv[0], program.c_argv.data(), environ);
        ::_exit(127);
    }
    // pidfd_open has no glibc wrapper on every system we build on.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
        struct pollfd waiter {pidfd, POLLIN, 0};
        int ready = 0;
        const double deadline = start + kRunTimeoutMs;
        do {
            const int left = static_cast<int>(std::max(0.0, deadline - now_ms())) + 1;
            ready = ::poll(&waiter, 1, left);
        } while (ready < 0 && errno == EINTR && now_ms() < deadline);
        ended = ready > 0;
        ::close(pidfd);
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        fmt::print(stderr, "startup_bench: {} ran longer than {} ms; killed\n", program.label, kRunTimeoutMs);
    }
    int status = 0;
    struct rusage usage {};
    pid_t reaped = -1;
    do {
        reaped = ::wait4(pid, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    const double end = now_ms();
    if (reaped != pid || !ended) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != program.expected_status) {
        if (WIFEXITED(status))
            fmt::print(stderr, "startup_bench: {} exited with {}, expected {}\n", program.label,
                       WEXITSTATUS(status), program.expected_status);
        else
            fmt::print(stderr, "startup_bench: {} ended by signal {}\n", program.label,
                       WIFSIGNALED(status) ? WTERMSIG(status) : -1);
        return std::nullopt;
    }
    return Run{end - start, usage.ru_maxrss};
}

template <typename T>
struct Spread {
    T min{};
    T median{};
    T max{};
};

template <typename T>
Spread<T> spread(std::vector<T> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const T median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

int parse_runs(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--runs" && i + 1 < argc) {
            const long runs = std::strtol(argv[i + 1], nullptr, 10);
            if (runs >= 1 && runs <= kMaxRuns) return static_cast<int>(runs);
            fmt::print(stderr, "startup_bench: --runs takes 1 to {}\n", kMaxRuns);
            return -1;
        }
        fmt::print(stderr, "usage: startup_bench [--runs N]   (default {})\n", kDefaultRuns);
        return -1;
    }
    return kDefaultRuns;
}

const char *verdict(bool ok) { return ok ? "ok" : "FAIL"; }

}  // namespace

int main(int argc, char **argv) {
    const int runs = parse_runs(argc, argv);
    if (runs < 0) return 2;
    ov_bench::ensure_private_namespace("startup_bench", argv);

    // With no device to find, the scan lists nothing and ends normally.
    std::vector<Program> programs{
        {"trivial C program", {OV_TRIVIAL_PATH}, 0},
        {"trivial C++ program", {OV_TRIVIAL_CPP_PATH}, 0},
        {"ov_client --version", {OV_CLIENT_PATH, "--version"}, 0},
        {fmt::format("ov_client --mdns-timeout {} list-devices", kBrowseMsText),
         {OV_CLIENT_PATH, "--mdns-timeout", kBrowseMsText, "list-devices"},
         0},
    };
    for (Program &p : programs) {
        for (std::string &a : p.argv) p.c_argv.push_back(a.data());
        p.c_argv.push_back(nullptr);
        p.wall_ms.reserve(static_cast<std::size_t>(runs));
        p.rss_kib.reserve(static_cast<std::size_t>(runs));
    }

    for (int round = 0; round < kWarmupRuns + runs; ++round) {
        for (Program &p : programs) {
            auto run = run_once(p);
            if (!run) return 2;
            if (round < kWarmupRuns) continue;
            p.wall_ms.push_back(run->wall_ms);
            p.rss_kib.push_back(run->rss_kib);
        }
    }

    // A forked child's peak memory counts what it shared with this process
    // before the exec, so the launcher's own memory is a floor under every
    // figure, the trivial program's included.
    fmt::print("startup_bench: {} runs per program after {} warm-up runs, programs taking turns\n", runs,
               kWarmupRuns);
    fmt::print("launcher memory at the start of the runs: RSS {} KiB, of it anonymous {} KiB\n",
               self_status_kib("VmRSS"), self_status_kib("RssAnon"));
    fmt::print("{:<42} {:>27}  {:>8}  {:>24}  {:>8}\n", "program", "wall ms min/median/max", "x trivial",
               "peak RSS KiB min/med/max", "x trivial");
    const auto base_wall = spread(programs[0].wall_ms);
    const auto base_rss = spread(programs[0].rss_kib);
    std::vector<std::pair<Spread<double>, Spread<long>>> figures;
    for (const Program &p : programs) {
        const auto wall = spread(p.wall_ms);
        const auto rss = spread(p.rss_kib);
        figures.emplace_back(wall, rss);
        fmt::print("{:<42} {:>7.3f} / {:>7.3f} / {:>7.3f}  {:>8.2f}  {:>6} / {:>6} / {:>6}  {:>8.2f}\n", p.label,
                   wall.min, wall.median, wall.max, wall.median / base_wall.median, rss.min, rss.median, rss.max,
                   static_cast<double>(rss.median) / static_cast<double>(base_rss.median));
    }

    const auto &cpp_wall = figures[1].first;
    const auto &[version_wall, version_rss] = figures[2];
    const auto &[scan_wall, scan_rss] = figures[3];
    const double version_ratio = version_wall.median / base_wall.median;
    const double version_cpp_ratio = version_wall.median / cpp_wall.median;
    // What the scan itself costs: beyond the browse time and beyond starting
    // ov_client at all (its --version run), so the figure does not swing with
    // the machine's cost of loading a program.
    const double scan_overhead = scan_wall.median - kBrowseMs - version_wall.median;
    fmt::print("empty scan: browse {} ms, median wall {:.3f} ms, of it the trivial program's start {:.3f} ms\n",
               kBrowseMs, scan_wall.median, base_wall.median);
    const double scan_ratio = scan_wall.median / base_wall.median;
    const auto rss_ratio = [&](long kib) { return static_cast<double>(kib) / static_cast<double>(base_rss.median); };
    // "ratio NAME VALUE BASELINE": each goal's figure against its baseline in
    // this run, for the summary scripts/bench writes.
    fmt::print("ratio client_version_startup_vs_trivial_cpp {:.3f} trivial C++ program, median start {:.3f} ms\n",
               version_cpp_ratio, cpp_wall.median);
    // For information: against a process without the C++ runtime.
    fmt::print("info client_version_startup_vs_trivial_c {:.3f} trivial C program, median start {:.3f} ms\n",
               version_ratio, base_wall.median);
    fmt::print("ratio client_version_peak_rss_kib {:.2f} trivial C program, median peak RSS {} KiB\n",
               rss_ratio(version_rss.median), base_rss.median);
    fmt::print("ratio empty_scan_overhead_ms {:.3f} ov_client --version, median start {:.3f} ms\n",
               scan_overhead / version_wall.median, version_wall.median);
    fmt::print("ratio empty_scan_startup_vs_trivial {:.3f} trivial C program, median start {:.3f} ms\n",
               scan_ratio, base_wall.median);
    fmt::print("ratio empty_scan_peak_rss_kib {:.2f} trivial C program, median peak RSS {} KiB\n",
               rss_ratio(scan_rss.median), base_rss.median);
    fmt::print("goal client_version_startup_vs_trivial_cpp {:.3f} <= {:g} {}\n", version_cpp_ratio,
               kGoalVersionVsTrivialCpp, verdict(version_cpp_ratio <= kGoalVersionVsTrivialCpp));
    fmt::print("goal client_version_peak_rss_kib {} <= {} {}\n", version_rss.median, kGoalVersionRssKib,
               verdict(version_rss.median <= kGoalVersionRssKib));
    fmt::print("goal empty_scan_overhead_ms {:.3f} <= {:g} {}\n", scan_overhead, kGoalEmptyScanOverheadMs,
               verdict(scan_overhead <= kGoalEmptyScanOverheadMs));
    fmt::print("goal empty_scan_startup_vs_trivial {:.3f} <= {:g} {}\n", scan_ratio, kGoalEmptyScanVsTrivial,
               verdict(scan_ratio <= kGoalEmptyScanVsTrivial));
    fmt::print("goal empty_scan_peak_rss_kib {} <= {} {}\n", scan_rss.median, kGoalEmptyScanRssKib,
               verdict(scan_rss.median <= kGoalEmptyScanRssKib));
    return 0;
}
