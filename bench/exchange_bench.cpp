// Cost of the device client's request exchange and firmware transfer over
// loopback, against bare TCP code doing the same frames with nothing else:
// a blocking ping-pong for the round trip, a stop-and-wait sender for the
// firmware. The client also runs against the bare server, which separates
// the client's own cost from the simulator's.
#include <arpa/inet.h>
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

namespace {

using Clock = std::chrono::steady_clock;
namespace client = ov_sdk_client;
namespace sim = ov_device_sim;

// Many short rounds: on a shared machine some of them run undisturbed, and
// the best one is the measure.
constexpr int kRounds = 40;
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
    // that a request costs one read and one write, as in the simulator.
    void serve(int fd) {
        std::vector<std::uint8_t> buffer(1 << 17);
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

}  // namespace

int main() {
    sim::DeviceSpec spec;
    spec.chunk_size = kChunkSize;
    spec.request_log_limit = 16;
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

    // Warm-up, then the best of interleaved rounds.
    exchange_rate(on_sim), exchange_rate(on_bare), bare_rate(bare_fd);
    double sim_rtt = 0, client_rtt = 0, bare_rtt = 0, sim_fw = 0, client_fw = 0, bare_fw = 0;
    for (int round = 0; round < kRounds; ++round) {
        sim_rtt = std::max(sim_rtt, exchange_rate(on_sim));
        client_rtt = std::max(client_rtt, exchange_rate(on_bare));
        bare_rtt = std::max(bare_rtt, bare_rate(bare_fd));
        sim_fw = std::max(sim_fw, firmware_rate(on_sim, image));
        client_fw = std::max(client_fw, firmware_rate(on_bare, image));
        bare_fw = std::max(bare_fw, bare_firmware_rate(bare_fd, image));
    }
    ::close(bare_fd);

    const auto us = [](double rate) { return 1e6 / rate; };
    fmt::print("round trips (get_name, {} per round, best of {}):\n", kRoundTrips, kRounds);
    fmt::print("  client exchange, simulator   {:>9.0f} /s  {:6.2f} us\n", sim_rtt, us(sim_rtt));
    fmt::print("  client exchange, bare server {:>9.0f} /s  {:6.2f} us\n", client_rtt, us(client_rtt));
    fmt::print("  bare ping-pong,  bare server {:>9.0f} /s  {:6.2f} us\n", bare_rtt, us(bare_rtt));
    fmt::print("firmware ({} KiB image, chunk {} bytes, best of {}):\n", kImageSize / 1024, kChunkSize, kRounds);
    fmt::print("  client update, simulator     {:>9.1f} MiB/s\n", sim_fw / (1 << 20));
    fmt::print("  client update, bare server   {:>9.1f} MiB/s\n", client_fw / (1 << 20));
    fmt::print("  bare stop-and-wait           {:>9.1f} MiB/s\n", bare_fw / (1 << 20));
    fmt::print("client-only ratios (bare server): rtt {:.3f}, firmware {:.3f}\n", bare_rtt / client_rtt,
               client_fw / bare_fw);

    const double rtt_ratio = bare_rtt / sim_rtt;  // time per exchange over time per bare round trip
    const double fw_ratio = sim_fw / bare_fw;
    fmt::print("goal exchange_vs_bare_rtt {:.3f} <= 1.15 {}\n", rtt_ratio, rtt_ratio <= 1.15 ? "ok" : "FAIL");
    fmt::print("goal firmware_vs_bare_stop_and_wait {:.3f} >= 0.9 {}\n", fw_ratio, fw_ratio >= 0.9 ? "ok" : "FAIL");
    return 0;
}
