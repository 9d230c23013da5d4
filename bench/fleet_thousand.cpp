// The thousand devices run in one simulator, --address-per-device and
// --no-announce; both clients are given every address, take turns, and each
// round's ratio counts. Paths of the programs come from the build, as in
// fleet_bench.
#include "fleet_thousand.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_end.hpp"
#include "sample_statistics.hpp"
#include "turns.hpp"

// Handed to posix_spawn, so each child runs with this process's environment.
extern char **environ;

namespace ov_bench {

namespace {

using ov_bench::median;

// The simulator must list exactly this many addresses before anything is measured.
constexpr std::size_t kDevices = 1000;
// Odd, for a plain median.
constexpr int kRounds = 11;
// A run still going after 120 s is killed and reaped by wait_child, and timed_run then reports it
// as failed.
constexpr int kRunLimitMs = 120'000;

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Standard output goes to `out` and standard error to /dev/null; returns -1 when the spawn fails.
// The const_cast is there only because posix_spawn takes non-const pointers, and those pointers
// stay valid only as long as `argv`.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Wall milliseconds of a whole run; negative when it failed or overran.
double timed_run(const std::vector<std::string> &argv) {
    // The clock starts before the spawn, so process creation, the run and the reaping all count in
    // the time.
    const double start = now_ms();
    const pid_t pid = spawn(argv, "/dev/null");
    if (pid < 0) return -1;
    const auto end = ov_bench::wait_child(pid, kRunLimitMs);
    const double took = now_ms() - start;
    return end && WIFEXITED(end->status) && WEXITSTATUS(end->status) == 0 ? took : -1;
}

// The simulator, ended with the scope; its listing gives the addresses.
struct Simulator {
    pid_t pid = -1;
    std::vector<std::string> addresses;

    Simulator() {
        // The process id in the name keeps concurrent benchmark processes from sharing a listing.
        const std::string listing = fmt::format("/tmp/ov_fleet_thousand_{}.txt", getpid());
        pid = spawn({OV_DEVICE_SIM_PATH, "--devices", std::to_string(kDevices), "--address-per-device",
                     "--no-announce"},
                    listing);
        // Polls every 50 ms for up to 400 tries (20 s). Each try rereads the whole file after
        // clearing the list, so lines seen on earlier tries are not counted twice. The address is
        // the text before a line's first space.
        for (int tries = 0; tries < 400 && addresses.size() < kDevices; ++tries) {
            usleep(50'000);
            addresses.clear();
            std::ifstream in(listing);
            for (std::string line; std::getline(in, line);) addresses.push_back(line.substr(0, line.find(' ')));
        }
        std::remove(listing.c_str());
    }
    // SIGTERM, then a reap; when the spawn failed, pid stays -1 and nothing is signalled.
    ~Simulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

std::optional<ThousandInfo> measure_thousand_device_info() {
    const Simulator simulator;
    // Also rejects a simulator that listed fewer than kDevices addresses within the polling time.
    if (simulator.pid < 0 || simulator.addresses.size() != kDevices) {
        std::fputs("the thousand-device simulator did not start\n", stderr);
        return std::nullopt;
    }
    std::vector<std::string> bare{OV_BARE_CLIENT_PATH};
    bare.insert(bare.end(), simulator.addresses.begin(), simulator.addresses.end());
    std::vector<std::string> client{OV_CLIENT_PATH};
    for (const std::string &address : simulator.addresses) client.insert(client.end(), {"--address", address});
    client.insert(client.end(), {"device", "get-info", "--all"});

    std::vector<double> bare_ms, client_ms, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double b = -1, c = -1;
        // Both programs run once per round, so each ratio compares two measurements taken close
        // together.
        in_turns(round, [&] { b = timed_run(bare); }, [&] { c = timed_run(client); });
        if (b < 0 || c < 0) {
            fmt::print(stderr, "a get-info run over {} devices failed ({})\n", kDevices, b < 0 ? "bare" : "ov_client");
            return std::nullopt;
        }
        bare_ms.push_back(b);
        client_ms.push_back(c);
        // For example, a client run of 330 ms against a bare run of 300 ms gives 1.1; the result
        // is the median of these per-round ratios, not a ratio of medians.
        ratios.push_back(c / b);
    }
    return ThousandInfo{median(bare_ms), median(client_ms), median(ratios), kRounds};
}

}  // namespace ov_bench
