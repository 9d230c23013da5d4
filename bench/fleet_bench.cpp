// Fleet operations through whole ov_client processes against simulated
// devices whose flash takes 2 ms per firmware chunk: updating 50 devices with
// --parallel 50 against updating one, and reading get-info of 200 devices
// with --all against one device, each pair measured in the same run, the
// runs taking turns. Devices are reached by --address; nothing is announced,
// and the benchmark still runs only in a private network namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "private_namespace.hpp"

extern char **environ;

namespace {

// Odd, for a plain median; enough that one disturbed run moves it little.
constexpr int kRuns = 11;
constexpr int kChunkLatencyMs = 2;
// 64 chunks of the simulator's 1024 bytes: 128 ms of flash per device.
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr std::size_t kUpdateFleet = 50;
constexpr std::size_t kInfoFleet = 200;
constexpr double kGoalUpdate = 1.3;
constexpr double kGoalInfo = 3.0;
constexpr int kRunTimeoutSeconds = 120;

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Spawns argv with standard output to `out` (or /dev/null); -1 on failure.
pid_t spawn(const std::vector<std::string> &argv, const char *out = "/dev/null") {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Wall time of one whole run in ms; negative when it failed.
double timed_run(const std::vector<std::string> &argv) {
    const double start = now_ms();
    const pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited > kRunTimeoutSeconds * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(1000);
    }
    const double took = now_ms() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A simulator serving `devices` devices; its addresses as --address words.
struct Fleet {
    pid_t pid = -1;
    std::vector<std::string> addresses;
    std::vector<std::string> serials;

    Fleet(std::size_t devices, std::uint64_t base_serial) {
        const std::string listing = fmt::format("/tmp/ov_fleet_bench_{}.txt", getpid());
        pid = spawn({OV_DEVICE_SIM_PATH, "--devices", std::to_string(devices), "--base-serial",
                     std::to_string(base_serial), "--no-announce", "--chunk-latency",
                     std::to_string(kChunkLatencyMs)},
                    listing.c_str());
        // Ready once it has listed every device (bounded).
        for (int tries = 0; tries < 200 && addresses.size() < devices; ++tries) {
            usleep(50'000);
            addresses.clear();
            serials.clear();
            std::ifstream in(listing);
            for (std::string line; std::getline(in, line);) {
                addresses.push_back(line.substr(0, line.find(' ')));
                const std::size_t at = line.find("serial ");
                serials.push_back(std::to_string(std::stoull(line.substr(at + 7))));
            }
        }
        std::remove(listing.c_str());
    }
    ~Fleet() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool ready(std::size_t devices) const { return pid > 0 && addresses.size() == devices; }

    std::vector<std::string> client(std::size_t first, std::size_t count) const {
        std::vector<std::string> argv{OV_CLIENT_PATH};
        for (std::size_t i = first; i < first + count; ++i) {
            argv.push_back("--address");
            argv.push_back(addresses[i]);
        }
        return argv;
    }
};

std::vector<std::string> plus(std::vector<std::string> argv, const std::vector<std::string> &more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

const char *verdict(bool ok) { return ok ? "ok" : "FAIL"; }

struct Medians {
    double single = -1;
    double fleet = -1;
};

// The two commands take turns, kRuns each; absent when a run fails.
std::optional<Medians> measure_pair(const std::vector<std::string> &single, const std::vector<std::string> &fleet) {
    std::vector<double> one, many;
    for (int run = 0; run < kRuns; ++run) {
        one.push_back(timed_run(single));
        many.push_back(timed_run(fleet));
        if (one.back() < 0 || many.back() < 0) return std::nullopt;
    }
    return Medians{median(one), median(many)};
}

}  // namespace

int main(int, char **argv) {
    ov_bench::ensure_private_namespace(argv[0], argv);
    const std::string image = fmt::format("/tmp/ov_fleet_bench_{}.bin", getpid());
    {
        std::ofstream out(image, std::ios::binary);
        for (std::size_t i = 0; i < kImageBytes; ++i) out.put(static_cast<char>(i * 31 + 7));
    }

    double update_ratio = 0, info_ratio = 0;
    {
        Fleet fleet(kUpdateFleet, 1000000);
        if (!fleet.ready(kUpdateFleet)) {
            std::fputs("the simulator did not start\n", stderr);
            return 1;
        }
        const auto one = plus(fleet.client(0, 1), {"device", "update-firmware", fleet.serials[0], image, "--no-progress"});
        const auto all = plus(fleet.client(0, kUpdateFleet),
                              {"device", "update-firmware", "--all", "--parallel", std::to_string(kUpdateFleet),
                               image, "--no-progress"});
        const auto m = measure_pair(one, all);
        if (!m) {
            std::fputs("an update run failed\n", stderr);
            return 1;
        }
        update_ratio = m->fleet / m->single;
        fmt::print("update of one device: median {:.1f} ms; of {} devices with --parallel {}: median {:.1f} ms "
                   "({} runs each, {} KiB image, {} ms per 1024-byte chunk)\n",
                   m->single, kUpdateFleet, kUpdateFleet, m->fleet, kRuns, kImageBytes / 1024, kChunkLatencyMs);
        fmt::print("ratio fleet_50_vs_single_update_time {:.3f} one device's update, median {:.1f} ms\n",
                   update_ratio, m->single);
    }
    {
        Fleet fleet(kInfoFleet, 2000000);
        if (!fleet.ready(kInfoFleet)) {
            std::fputs("the simulator did not start\n", stderr);
            return 1;
        }
        const auto one = plus(fleet.client(0, 1), {"device", "get-info", fleet.serials[0]});
        const auto all = plus(fleet.client(0, kInfoFleet), {"device", "get-info", "--all"});
        const auto m = measure_pair(one, all);
        if (!m) {
            std::fputs("a get-info run failed\n", stderr);
            return 1;
        }
        info_ratio = m->fleet / m->single;
        fmt::print("get-info of one device: median {:.1f} ms; of {} devices with --all: median {:.1f} ms\n",
                   m->single, kInfoFleet, m->fleet);
        fmt::print("ratio fleet_200_info_vs_single {:.3f} one device's get-info, median {:.1f} ms\n", info_ratio,
                   m->single);
    }
    std::remove(image.c_str());
    fmt::print("goal fleet_50_vs_single_update_time {:.3f} <= {:g} {}\n", update_ratio, kGoalUpdate,
               verdict(update_ratio <= kGoalUpdate));
    fmt::print("goal fleet_200_info_vs_single {:.3f} <= {:g} {}\n", info_ratio, kGoalInfo,
               verdict(info_ratio <= kGoalInfo));
    return 0;
}
