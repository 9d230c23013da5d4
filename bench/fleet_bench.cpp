// Fleet operations through whole ov_client processes against simulated
// devices: updating 50 devices with --parallel 50 against updating one
// (flash takes 2 ms per firmware chunk), and `device get-info --all` over 200
// devices against the physical limit: fleet_bare_client, the same exchanges
// with the same frames from one epoll thread, every answer checked. Each
// pair is measured in the same run, the two taking turns; a goal is the
// median of the rounds' ratios, of wall time and of CPU time (user + system
// of the whole process). Devices are reached by --address; nothing is
// announced, and the benchmark still runs only in a private network
// namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

#include "child_end.hpp"
#include "fleet_thousand.hpp"
#include "private_namespace.hpp"
#include "sample_statistics.hpp"
#include "turns.hpp"

extern char **environ;

namespace {

using ov_bench::median;

// Odd, for a plain median; enough that one disturbed run moves it little.
constexpr int kRuns = 11;
constexpr int kChunkLatencyMs = 2;
// 64 chunks of the simulator's 1024 bytes: 128 ms of flash per device.
constexpr std::size_t kImageBytes = 64 * 1024;
constexpr std::size_t kUpdateFleet = 50;
constexpr std::size_t kInfoFleet = 200;
constexpr double kGoalUpdate = 1.3;
constexpr double kGoalInfoWall = 1.10;
constexpr double kGoalInfoCpu = 1.3;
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

struct Run {
    double wall_ms = -1;  // negative when the run failed
    double cpu_ms = 0;    // user + system
};

// One whole run, waited for with its resource use.
Run timed_run(const std::vector<std::string> &argv) {
    const double start = now_ms();
    const pid_t pid = spawn(argv);
    if (pid < 0) return {};
    const auto end = ov_bench::wait_child(pid, kRunTimeoutSeconds * 1000);
    if (!end) return {};
    const int status = end->status;
    const rusage &use = end->use;
    const double took = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {took, ms(use.ru_utime) + ms(use.ru_stime)};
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
    double wall_ratio = -1;  // the median of the rounds' ratios
    double cpu_ratio = -1;
};

// The two commands take turns, kRuns each; absent when a run fails.
std::optional<Medians> measure_pair(const std::vector<std::string> &single, const std::vector<std::string> &fleet) {
    std::vector<double> one, many, wall, cpu;
    for (int run = 0; run < kRuns; ++run) {
        Run a, b;
        ov_bench::in_turns(run, [&] { a = timed_run(single); }, [&] { b = timed_run(fleet); });
        if (a.wall_ms < 0 || b.wall_ms < 0) return std::nullopt;
        one.push_back(a.wall_ms);
        many.push_back(b.wall_ms);
        wall.push_back(b.wall_ms / a.wall_ms);
        cpu.push_back(a.cpu_ms > 0 ? b.cpu_ms / a.cpu_ms : 0);
    }
    return Medians{median(one), median(many), median(wall), median(cpu)};
}

}  // namespace

int main(int, char **argv) {
    ov_bench::ensure_private_namespace(argv[0], argv);
    const std::string image = fmt::format("/tmp/ov_fleet_bench_{}.bin", getpid());
    {
        std::ofstream out(image, std::ios::binary);
        for (std::size_t i = 0; i < kImageBytes; ++i) out.put(static_cast<char>(i * 31 + 7));
    }

    double update_ratio = 0, info_wall = 0, info_cpu = 0;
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
        update_ratio = m->wall_ratio;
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
        std::vector<std::string> bare{OV_BARE_CLIENT_PATH};
        bare.insert(bare.end(), fleet.addresses.begin(), fleet.addresses.end());
        const auto all = plus(fleet.client(0, kInfoFleet), {"device", "get-info", "--all"});
        const auto m = measure_pair(bare, all);
        if (!m) {
            std::fputs("a get-info run failed\n", stderr);
            return 1;
        }
        info_wall = m->wall_ratio;
        info_cpu = m->cpu_ratio;
        fmt::print("get-info of {} devices: bare epoll client median {:.1f} ms; ov_client --all median {:.1f} ms "
                   "({} rounds)\n",
                   kInfoFleet, m->single, m->fleet, kRuns);
        fmt::print("ratio fleet_200_info_vs_bare_limit {:.3f} the bare client's run, median {:.1f} ms\n", info_wall,
                   m->single);
    }
    std::remove(image.c_str());
    const auto thousand = ov_bench::measure_thousand_device_info();
    if (!thousand) return 1;
    fmt::print("get-info of 1000 devices, each on an address of its own: bare epoll client median {:.1f} ms; "
               "ov_client --all median {:.1f} ms ({} rounds)\n",
               thousand->bare_ms, thousand->client_ms, thousand->rounds);
    fmt::print("ratio fleet_1000_info_vs_bare_limit {:.3f} the bare client's run, median {:.1f} ms\n",
               thousand->wall_ratio, thousand->bare_ms);
    fmt::print("goal fleet_50_vs_single_update_time {:.3f} <= {:g} {}\n", update_ratio, kGoalUpdate,
               verdict(update_ratio <= kGoalUpdate));
    fmt::print("goal fleet_200_info_vs_bare_limit {:.3f} <= {:g} {}\n", info_wall, kGoalInfoWall,
               verdict(info_wall <= kGoalInfoWall));
    fmt::print("goal fleet_200_cpu_vs_bare_limit {:.3f} <= {:g} {}\n", info_cpu, kGoalInfoCpu,
               verdict(info_cpu <= kGoalInfoCpu));
    fmt::print("goal fleet_1000_info_vs_bare_limit {:.3f} <= {:g} {}\n", thousand->wall_ratio, kGoalInfoWall,
               verdict(thousand->wall_ratio <= kGoalInfoWall));
    return 0;
}
