// Cost of the device client's request exchange and firmware transfer over
// loopback, against bare TCP code doing the same frames with nothing else:
// a blocking ping-pong for the round trip, a stop-and-wait sender for the
// firmware. The client also runs against the bare server, which separates
// the client's own cost from the simulator's.
//
// Each round measures every variant back to back, and a goal is the median
// of the rounds' ratios: a shared machine slows whole stretches of time,
// which a ratio of neighbouring measurements cancels and a ratio of two
// separately picked best values does not.
//
// The whole process runs on one CPU, so that every variant pays for all the
// work of both its ends: spread over CPUs, where the kernel happens to wake
// each side decides the figures more than the code does, and they swing
// twofold from run to run.
#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ov_device_sim/device_sim.hpp"
#include "ov_sdk_client/device.hpp"

#include "sample_statistics.hpp"

namespace {

using ov_bench::median;

using Clock = std::chrono::steady_clock;
namespace client = ov_sdk_client;
namespace sim = ov_device_sim;

constexpr int kRounds = 41;
constexpr int kRoundTrips = 2000;
constexpr std::uint16_t kChunkSize = 4088;
constexpr std::size_t kImageSize = 1024 * 1024;
const std::string kName = sim::DeviceSpec{}.name;

bool write_all(int fd, const std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n, size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::uint8_t> frame(std::uint16_t command, const std::vector<std::uint8_t> &payload) {
    std::vector<std::uint8_t> out(4 + payload.size());
    out[0] = static_cast<std::uint8_t>(command);
    out[1] = static_cast<std::uint8_t>(command >> 8);
    out[2] = static_cast<std::uint8_t>(payload.size());
    out[3] = static_cast<std::uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

std::vector<std::uint8_t> le(std::uint64_t value, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

// The least a device can do: a canned answer per request code, read and
// written with plain blocking calls, one thread per connection.
class BareServer {
public:
    BareServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(listener_, 8);
        socklen_t len = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        std::vector<std::uint8_t> name = le(kName.size(), 2);
        name.insert(name.end(), kName.begin(), kName.end());
        answers_[1] = frame(2, le(2, 2));
        answers_[3] = frame(4, name);
        answers_[29] = frame(30, le(1000000, 8));
        answers_[39] = frame(40, le(0x4012345678901, 8));
        answers_[49] = frame(50, le(kChunkSize, 2));
        answers_[51] = frame(52, le(0, 2));
        answers_[53] = frame(54, le(0, 2));
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~BareServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto &t : connections_) t.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Reads whatever has arrived and answers every whole request in it, so
    // that a request costs one read and one write, as in the simulator. Like
    // any device it keeps the firmware image it is sent.
    void serve(int fd) {
        std::vector<std::uint8_t> buffer(1 << 17);
        std::vector<std::uint8_t> image;
        std::size_t have = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            std::size_t used = 0;
            while (have - used >= 4) {
                const std::uint8_t *request = buffer.data() + used;
                const std::size_t size = 4 + (request[2] | (request[3] << 8));
                if (have - used < size) break;
                const std::uint16_t command = request[0] | (request[1] << 8);
                if (command == 49) image.clear();
                if (command == 51 && size >= 8) image.insert(image.end(), request + 8, request + size);
                if (command >= std::size(answers_) || answers_[command].empty() ||
                    !write_all(fd, answers_[command].data(), answers_[command].size())) {
                    ::close(fd);
                    return;
                }
                used += size;
            }
            std::memmove(buffer.data(), buffer.data() + used, have - used);
            have -= used;
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::uint8_t> answers_[256];
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        fmt::print(stderr, "connect to port {} failed\n", port);
        std::exit(2);
    }
    return fd;
}

client::Device open_device(std::uint16_t port) {
    client::IpAddress ip;
    ip.bytes = {127, 0, 0, 1};
    auto device = client::Device::create(client::SocketAddress(ip, port), client::TcpStream(connect_to(port)),
                                         client::Duration::from_millis(5000));
    if (!device) {
        fmt::print(stderr, "Device::create failed: {}\n", device.error().debug());
        std::exit(2);
    }
    return std::move(*device);
}

template <class F>
double seconds(F &&f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(bool ok, const char *what) {
    if (!ok) {
        fmt::print(stderr, "{} failed\n", what);
        std::exit(2);
    }
}

// Round trips per second of get_name through the client.
double exchange_rate(const client::Device &device) {
    return kRoundTrips / seconds([&] {
        for (int i = 0; i < kRoundTrips; ++i) check(device.get_name().has_value(), "get_name");
    });
}

// The same request and answer sizes with nothing but send and recv; the
// answer's size is known, so it is read in one call when it came whole.
double bare_rate(int fd) {
    const std::uint8_t request[4] = {3, 0, 0, 0};
    std::vector<std::uint8_t> answer(4 + 2 + kName.size());
    return kRoundTrips / seconds([&] {
        for (int i = 0; i < kRoundTrips; ++i) {
            check(write_all(fd, request, sizeof request), "bare write");
            check(read_all(fd, answer.data(), answer.size()), "bare read");
        }
    });
}

struct Quiet : client::FirmwareUpdateCallbacks {
    void update_started(std::uint64_t) override {}
    void update_progress(std::uint64_t) override {}
    void start_finalizing() override {}
    void update_finished(client::FirmwareUpdateResult) override {}
};

// Image bytes per second through update_firmware_from_blob.
double firmware_rate(const client::Device &device, const std::vector<std::uint8_t> &image) {
    Quiet quiet;
    return image.size() / seconds([&] {
        check(device.update_firmware_from_blob(image, quiet).has_value(), "firmware update");
    });
}

// Start, stop-and-wait chunks of the same size, finalize: bare calls only,
// each 6-byte answer read at once.
double bare_firmware_rate(int fd, const std::vector<std::uint8_t> &image) {
    std::vector<std::uint8_t> packet(4 + 4 + kChunkSize);
    std::uint8_t answer[6];
    const auto round_trip = [&](std::size_t size) {
        check(write_all(fd, packet.data(), size), "bare write");
        check(read_all(fd, answer, sizeof answer), "bare read");
    };
    return image.size() / seconds([&] {
        const auto start = frame(49, {0, 0, 0, 0, 0});
        std::copy(start.begin(), start.end(), packet.begin());
        round_trip(start.size());
        std::size_t index = 0;
        for (std::size_t offset = 0; offset < image.size(); offset += kChunkSize, ++index) {
            const std::size_t n = std::min<std::size_t>(kChunkSize, image.size() - offset);
            const std::uint8_t header[8] = {51, 0, static_cast<std::uint8_t>(n + 4), static_cast<std::uint8_t>((n + 4) >> 8),
                                            static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                                            static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
            std::memcpy(packet.data(), header, sizeof header);
            std::memcpy(packet.data() + 8, image.data() + offset, n);
            round_trip(8 + n);
        }
        const std::uint8_t finalize[4] = {53, 0, 0, 0};
        std::memcpy(packet.data(), finalize, sizeof finalize);
        round_trip(sizeof finalize);
    });
}

// The highest CPU this process may use; threads started later inherit it.
int pin_to_one_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
    }
    return -1;
}

}  // namespace

int main() {
    const int cpu = pin_to_one_cpu();
    sim::DeviceSpec spec;
    spec.chunk_size = kChunkSize;
    spec.request_log_limit = 0;  // nothing here reads it
    sim::FleetSpec fleet;
    fleet.devices.push_back(spec);
    sim::Simulator simulator(std::move(fleet));
    if (auto started = simulator.start(); !started) {
        fmt::print(stderr, "simulator: {}\n", started.error());
        return 2;
    }
    BareServer bare;
    const client::Device on_sim = open_device(simulator.port(0));
    const client::Device on_bare = open_device(bare.port());
    const int bare_fd = connect_to(bare.port());
    std::vector<std::uint8_t> image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);

    // Warm-up, then interleaved rounds.
    exchange_rate(on_sim), exchange_rate(on_bare), bare_rate(bare_fd);
    firmware_rate(on_sim, image), firmware_rate(on_bare, image), bare_firmware_rate(bare_fd, image);
    double sim_rtt = 0, client_rtt = 0, bare_rtt = 0, sim_fw = 0, client_fw = 0, bare_fw = 0;
    std::vector<double> rtt_ratios, fw_ratios, client_rtt_ratios, client_fw_ratios;
    for (int round = 0; round < kRounds; ++round) {
        const double r_sim = exchange_rate(on_sim), r_client = exchange_rate(on_bare), r_bare = bare_rate(bare_fd);
        const double f_sim = firmware_rate(on_sim, image), f_client = firmware_rate(on_bare, image),
                     f_bare = bare_firmware_rate(bare_fd, image);
        // Time per exchange over time per bare round trip; throughput over
        // bare throughput.
        rtt_ratios.push_back(r_bare / r_sim), client_rtt_ratios.push_back(r_bare / r_client);
        fw_ratios.push_back(f_sim / f_bare), client_fw_ratios.push_back(f_client / f_bare);
        sim_rtt = std::max(sim_rtt, r_sim), client_rtt = std::max(client_rtt, r_client);
        bare_rtt = std::max(bare_rtt, r_bare), sim_fw = std::max(sim_fw, f_sim);
        client_fw = std::max(client_fw, f_client), bare_fw = std::max(bare_fw, f_bare);
    }
    ::close(bare_fd);

    const auto us = [](double rate) { return 1e6 / rate; };
    if (cpu >= 0) {
        fmt::print("all threads on CPU {}\n", cpu);
    } else {
        fmt::print("could not pin the threads to one CPU: figures may swing\n");
    }
    fmt::print("round trips (get_name, {} per round, best of {} rounds):\n", kRoundTrips, kRounds);
    fmt::print("  client exchange, simulator   {:>9.0f} /s  {:6.2f} us\n", sim_rtt, us(sim_rtt));
    fmt::print("  client exchange, bare server {:>9.0f} /s  {:6.2f} us\n", client_rtt, us(client_rtt));
    fmt::print("  bare ping-pong,  bare server {:>9.0f} /s  {:6.2f} us\n", bare_rtt, us(bare_rtt));
    fmt::print("firmware ({} KiB image, chunk {} bytes, best of {} rounds):\n", kImageSize / 1024, kChunkSize, kRounds);
    fmt::print("  client update, simulator     {:>9.1f} MiB/s\n", sim_fw / (1 << 20));
    fmt::print("  client update, bare server   {:>9.1f} MiB/s\n", client_fw / (1 << 20));
    fmt::print("  bare stop-and-wait           {:>9.1f} MiB/s\n", bare_fw / (1 << 20));
    fmt::print("client-only ratios (bare server, median of rounds): rtt {:.3f}, firmware {:.3f}\n",
               median(client_rtt_ratios), median(client_fw_ratios));

    const double rtt_ratio = median(rtt_ratios);
    const double fw_ratio = median(fw_ratios);
    fmt::print("goal exchange_vs_bare_rtt {:.3f} <= 1.15 {}\n", rtt_ratio, rtt_ratio <= 1.15 ? "ok" : "FAIL");
    fmt::print("goal firmware_vs_bare_stop_and_wait {:.3f} >= 0.9 {}\n", fw_ratio, fw_ratio >= 0.9 ? "ok" : "FAIL");
    return 0;
}
