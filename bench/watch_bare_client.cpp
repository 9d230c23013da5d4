// The yardstick for watching: the poll exchanges `ov_client watch` has with
// every device, byte for byte the frames it sends (given on the command
// line, as the benchmark read them from a simulated device's request log),
// driven by the least code that can: one thread, non-blocking sockets under
// epoll, every device polled at each tick of the interval, one request in
// flight per connection, every answer read whole and checked (its code
// answers the request). After connecting every device it polls for SECONDS
// and prints "exchanges N cpu_us C" for that window alone; any fault ends
// the run with status 1.
// Usage: watch_bare_client SECONDS INTERVAL_MS FRAMES HOST:PORT...
// FRAMES: comma-separated CODE[:PAYLOAD], both in hex ("21,51,d,13:00").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kHeader = 4;

struct Frame {
    std::uint16_t code = 0;
    std::vector<std::uint8_t> bytes;  // header and payload
};

struct Connection {
    int fd = -1;
    bool connected = false;
    bool polling = false;
    std::size_t step = 0;  // the frame in flight
    std::vector<std::uint8_t> in;
};

std::vector<Frame> parse_frames(const std::string &text) {
    std::vector<Frame> frames;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string word = text.substr(start, end - start);
        const std::size_t colon = word.find(':');
        Frame frame;
        frame.code = static_cast<std::uint16_t>(std::strtoul(word.substr(0, colon).c_str(), nullptr, 16));
        std::vector<std::uint8_t> payload;
        if (colon != std::string::npos)
            for (std::size_t i = colon + 1; i + 1 < word.size(); i += 2)
                payload.push_back(static_cast<std::uint8_t>(std::strtoul(word.substr(i, 2).c_str(), nullptr, 16)));
        frame.bytes = {static_cast<std::uint8_t>(frame.code & 0xff), static_cast<std::uint8_t>(frame.code >> 8),
                       static_cast<std::uint8_t>(payload.size() & 0xff), static_cast<std::uint8_t>(payload.size() >> 8)};
        frame.bytes.insert(frame.bytes.end(), payload.begin(), payload.end());
        frames.push_back(std::move(frame));
        start = end + 1;
    }
    return frames;
}

bool parse(const char *word, sockaddr_in &out) {
    const std::string text(word);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

bool send_frame(const Connection &c, const Frame &frame) {
    return ::send(c.fd, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.bytes.size());
}

// Reads what is there; true while the connection is sound.
bool on_readable(Connection &c, const std::vector<Frame> &frames, std::uint64_t &exchanges) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN;
        c.in.insert(c.in.end(), buffer, buffer + n);
        while (c.in.size() >= kHeader) {
            const std::uint16_t code = static_cast<std::uint16_t>(c.in[0] | c.in[1] << 8);
            const std::size_t length = static_cast<std::size_t>(c.in[2] | c.in[3] << 8);
            if (c.in.size() < kHeader + length) break;
            if (!c.polling || code != frames[c.step].code + 1) return false;
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(kHeader + length));
            ++exchanges;
            if (++c.step == frames.size()) {
                c.polling = false;
                c.step = 0;
            } else if (!send_frame(c, frames[c.step])) {
                return false;
            }
        }
    }
}

double cpu_us() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    const auto us = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return us(use.ru_utime) + us(use.ru_stime);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    const auto window = std::chrono::seconds(std::atoi(argv[1]));
    const auto interval = std::chrono::milliseconds(std::atoi(argv[2]));
    const std::vector<Frame> frames = parse_frames(argv[3]);
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Connection> connections(static_cast<std::size_t>(argc - 4));
    for (std::size_t i = 0; i < connections.size(); ++i) {
        sockaddr_in address{};
        if (!parse(argv[i + 4], address)) return 2;
        Connection &c = connections[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return 1;
        epoll_event e{};
        e.events = EPOLLOUT;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    }
    std::array<epoll_event, 256> events{};
    for (std::size_t connected = 0; connected < connections.size();) {
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10'000);
        if (n <= 0) return 1;
        for (int k = 0; k < n; ++k) {
            Connection &c = connections[events[static_cast<std::size_t>(k)].data.u64];
            if ((events[static_cast<std::size_t>(k)].events & (EPOLLERR | EPOLLHUP)) != 0) return 1;
            c.connected = true;
            ++connected;
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = events[static_cast<std::size_t>(k)].data.u64;
            ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
        }
    }

    std::uint64_t exchanges = 0;
    const double cpu_start = cpu_us();
    const auto start = Clock::now(), end = start + window;
    for (auto tick = start; tick < end; tick += interval) {
        for (Connection &c : connections) {
            if (c.polling) continue;  // still busy with the last tick's poll
            c.polling = true;
            if (!send_frame(c, frames[0])) return 1;
        }
        for (auto now = Clock::now(); now < tick + interval; now = Clock::now()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(tick + interval - now).count();
            const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(wait));
            if (n < 0 && errno != EINTR) return 1;
            for (int k = 0; k < n; ++k) {
                Connection &c = connections[events[static_cast<std::size_t>(k)].data.u64];
                if ((events[static_cast<std::size_t>(k)].events & (EPOLLERR | EPOLLHUP)) != 0) return 1;
                if (!on_readable(c, frames, exchanges)) return 1;
            }
        }
    }
    const double cpu = cpu_us() - cpu_start;
    std::printf("exchanges %llu cpu_us %.0f\n", static_cast<unsigned long long>(exchanges), cpu);
    for (const Connection &c : connections) ::close(c.fd);
    ::close(ep);
    return 0;
}
