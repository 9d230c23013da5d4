// Scans of announced simulated fleets, run only in a private network namespace:
// the shortest browse that finds every device, and what connecting them adds.
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "private_namespace.hpp"

#include "ov_device_sim/announcer.hpp"
#include "ov_device_sim/device_sim.hpp"
#include "ov_sdk_client/client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
namespace client = ov_sdk_client;
namespace sim = ov_device_sim;

constexpr std::size_t kFleetSizes[] = {1, 50, 200};
constexpr std::uint64_t kBrowseMillis[] = {50, 100, 200, 400};
// Each browse time is scanned this often; the worst scan counts, since a
// user gets one scan, not the best of several.
constexpr int kRepeats = 3;
// Rounds of connecting every device directly, without discovery; the best
// round is the measure on a shared machine.
constexpr int kDirectRounds = 5;
constexpr auto kTcpTimeout = client::Duration::from_millis(3000);

constexpr std::size_t kGoalDevices = 200;
constexpr std::uint64_t kGoalBrowse = 200;
constexpr double kGoalOverheadMs = 1.0;
// A fleet beyond what one sender may announce to a client (its flood
// defence), each device on a loopback address of its own as on a real
// network, scanned with the default browse time.
constexpr std::size_t kLargeFleet = 1000;
constexpr std::uint64_t kLargeBrowse = 1000;

sim::FleetSpec fleet_of(std::size_t size) {
    sim::FleetSpec fleet;
    for (std::size_t i = 0; i < size; ++i) {
        sim::DeviceSpec spec;
        spec.serial_number = 1000000 + i;
        spec.request_log_limit = 16;
        fleet.devices.push_back(spec);
    }
    return fleet;
}

struct ScanFigures {
    std::uint64_t browse_ms = 0;
    std::size_t found = 0;      // fewest over the repeats
    double overrun_ms = 0;      // wall time minus browse time, largest over the repeats
};

// One browse time, scanned kRepeats times; each scan's devices are closed
// before the next one starts.
std::optional<ScanFigures> scan_figures(const sim::Simulator &simulator, std::uint64_t browse_ms) {
    const client::Client scanner{kTcpTimeout};
    ScanFigures figures{browse_ms, simulator.size(), 0};
    for (int r = 0; r < kRepeats; ++r) {
        const auto start = Clock::now();
        auto devices = scanner.scan_for_devices_with_timeout(client::Duration::from_millis(browse_ms));
        const Millis wall = Clock::now() - start;
        if (!devices) {
            fmt::print(stderr, "scan failed: {}\n", devices.error().debug());
            return std::nullopt;
        }
        figures.found = std::min(figures.found, devices->size());
        figures.overrun_ms = std::max(figures.overrun_ms, wall.count() - static_cast<double>(browse_ms));
        devices->clear();
        for (std::size_t d = 0; d < simulator.size(); ++d)
            simulator.wait_for_open_connections(d, 0, std::chrono::milliseconds(2000));
    }
    return figures;
}

// What the scan's worker does per device, without discovery: connect, then
// the three requests that open the device. Milliseconds per device, best round.
std::optional<double> direct_connect_ms(const sim::Simulator &simulator) {
    const client::Client scanner{kTcpTimeout};
    std::vector<client::ResolvedInstance> instances;
    for (std::size_t d = 0; d < simulator.size(); ++d) {
        client::IpAddress loopback;
        loopback.bytes = {127, 0, 0, 1};
        instances.push_back({{loopback}, simulator.port(d), {}});
    }
    double best = 0;
    for (int round = 0; round < kDirectRounds; ++round) {
        std::vector<client::Device> devices;
        const auto start = Clock::now();
        for (const auto &instance : instances) {
            auto device = scanner.connect_device(instance);
            if (!device) {
                fmt::print(stderr, "connect_device failed: {}\n", device.error().debug());
                return std::nullopt;
            }
            devices.push_back(std::move(*device));
        }
        const Millis took = Clock::now() - start;
        const double per_device = took.count() / static_cast<double>(instances.size());
        best = round == 0 ? per_device : std::min(best, per_device);
        devices.clear();
        for (std::size_t d = 0; d < simulator.size(); ++d)
            simulator.wait_for_open_connections(d, 0, std::chrono::milliseconds(2000));
    }
    return best;
}

sim::FleetSpec large_fleet() {
    sim::FleetFlags flags;
    flags.devices = kLargeFleet;
    flags.address_per_device = true;
    auto fleet = sim::make_fleet(flags);
    for (auto &device : fleet->devices) device.request_log_limit = 16;
    return *std::move(fleet);
}

// The large fleet's scans at its one browse time.
std::optional<ScanFigures> measure_large() {
    sim::Simulator simulator(large_fleet());
    if (auto started = simulator.start(); !started) {
        fmt::print(stderr, "simulator: {}\n", started.error());
        return std::nullopt;
    }
    auto announcer = sim::Announcer::start(simulator);
    if (!announcer) {
        fmt::print(stderr, "announcer: {}\n", announcer.error());
        return std::nullopt;
    }
    // The announcements of the start are over before the first scan, which
    // then finds the fleet by its answers alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return scan_figures(simulator, kLargeBrowse);
}

struct FleetFigures {
    std::size_t size = 0;
    std::vector<ScanFigures> scans;
    double direct_ms = 0;
};

std::optional<FleetFigures> measure(std::size_t size) {
    sim::Simulator simulator(fleet_of(size));
    if (auto started = simulator.start(); !started) {
        fmt::print(stderr, "simulator: {}\n", started.error());
        return std::nullopt;
    }
    auto announcer = sim::Announcer::start(simulator);
    if (!announcer) {
        fmt::print(stderr, "announcer: {}\n", announcer.error());
        return std::nullopt;
    }
    FleetFigures figures{size, {}, 0};
    for (std::uint64_t browse : kBrowseMillis) {
        auto scan = scan_figures(simulator, browse);
        if (!scan) return std::nullopt;
        figures.scans.push_back(*scan);
    }
    auto direct = direct_connect_ms(simulator);
    if (!direct) return std::nullopt;
    figures.direct_ms = *direct;
    return figures;
}

void print(const FleetFigures &fleet) {
    fmt::print("{} device(s):\n", fleet.size);
    std::optional<std::uint64_t> all_found_at;
    for (const auto &s : fleet.scans) {
        const double per_device = s.overrun_ms / static_cast<double>(std::max<std::size_t>(s.found, 1));
        fmt::print("  browse {:>3} ms  found {:>3}/{:<3}  wall - browse {:7.2f} ms  {:6.3f} ms/device\n",
                   s.browse_ms, s.found, fleet.size, s.overrun_ms, per_device);
        if (!all_found_at && s.found == fleet.size) all_found_at = s.browse_ms;
    }
    if (all_found_at)
        fmt::print("  all found from a browse time of {} ms\n", *all_found_at);
    else
        fmt::print("  not all found at any browse time tried\n");
    fmt::print("  connect_device alone, best of {}: {:.3f} ms/device\n", kDirectRounds, fleet.direct_ms);
}

}  // namespace

int main(int, char **argv) {
    ov_bench::ensure_private_namespace("scan_bench", argv);
    if (auto raised = sim::raise_open_file_limit(); !raised) fmt::print(stderr, "{}\n", raised.error());

    std::vector<FleetFigures> fleets;
    for (std::size_t size : kFleetSizes) {
        auto figures = measure(size);
        if (!figures) return 2;
        print(*figures);
        fleets.push_back(std::move(*figures));
    }

    const auto large = measure_large();
    if (!large) return 2;
    fmt::print("{} device(s), each on an address of its own:\n", kLargeFleet);
    fmt::print("  browse {} ms  found {}/{} (fewest of {} scans)  wall - browse {:.2f} ms\n", kLargeBrowse, large->found,
               kLargeFleet, kRepeats, large->overrun_ms);

    const FleetFigures &goal_fleet = fleets.back();
    const auto at_goal = std::ranges::find(goal_fleet.scans, kGoalBrowse, &ScanFigures::browse_ms);
    const std::size_t found = at_goal->found;
    // Worst over the browse times: the shortest ones leave most connections
    // to after the browse, which is where their cost shows. Connections made
    // while the browse still runs hide theirs, so the cost of connecting
    // without discovery is a floor.
    double overhead = goal_fleet.direct_ms;
    for (const auto &s : goal_fleet.scans)
        overhead = std::max(overhead, s.overrun_ms / static_cast<double>(std::max<std::size_t>(s.found, 1)));
    fmt::print("goal scan_found_{}_at_{}ms {} >= {} {}\n", kGoalDevices, kGoalBrowse, found, kGoalDevices,
               found >= kGoalDevices ? "ok" : "FAIL");
    fmt::print("goal scan_found_{}_at_{}ms {} >= {} {}\n", kLargeFleet, kLargeBrowse, large->found, kLargeFleet,
               large->found >= kLargeFleet ? "ok" : "FAIL");
    fmt::print("goal scan_overhead_ms_per_device {:.3f} <= {:g} {}\n", overhead, kGoalOverheadMs,
               overhead <= kGoalOverheadMs ? "ok" : "FAIL");
    return 0;
}
