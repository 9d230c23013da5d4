// The yardstick for fleet runs: the exchanges `ov_client ... device get-info
// --all` has with every device (the three of opening it, then the six of
// get-info), byte for byte the same frames, driven by the least code that
// can: one thread, non-blocking sockets under epoll, every connection at
// once. Every answer is read whole and checked (its code answers the
// request, its payload length is the one the header gives); any fault ends
// the run with status 1. Usage: fleet_bare_client HOST:PORT...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Request codes in the order ov_client sends them: get-version, get-ean,
// get-serial-number to open; get-name, get-nickname, get-manufacturing-date,
// get-pcb-revision, get-firmware-version, get-bootloader-version.
constexpr std::array<std::uint16_t, 9> kRequests{0x0001, 0x0027, 0x001d, 0x0003, 0x0051,
                                                 0x0045, 0x0029, 0x0021, 0x0025};
constexpr std::size_t kHeader = 4;
constexpr int kTimeoutMs = 10'000;

struct Connection {
    int fd = -1;
    std::size_t step = 0;  // the request in flight
    std::vector<std::uint8_t> in;
    bool connected = false;
};

// Four bytes into an empty send buffer: written whole or not at all.
bool send_request(const Connection &c) {
    const std::uint16_t code = kRequests[c.step];
    const std::uint8_t frame[kHeader] = {static_cast<std::uint8_t>(code & 0xff), static_cast<std::uint8_t>(code >> 8),
                                         0, 0};
    return ::send(c.fd, frame, kHeader, MSG_NOSIGNAL) == static_cast<ssize_t>(kHeader);
}

// Reads what is there; true while the connection is sound. Advances through
// the requests as their answers complete.
bool on_readable(Connection &c, std::size_t &done) {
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
            if (c.step >= kRequests.size() || code != kRequests[c.step] + 1 || length == 0) return false;
            c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(kHeader + length));
            if (++c.step == kRequests.size()) {
                ++done;
                return c.in.empty();
            }
            if (!send_request(c)) return false;
        }
    }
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

}  // namespace

int main(int argc, char **argv) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Connection> connections(static_cast<std::size_t>(argc - 1));
    for (std::size_t i = 0; i < connections.size(); ++i) {
        sockaddr_in address{};
        if (!parse(argv[i + 1], address)) return 2;
        Connection &c = connections[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return 1;
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    }
    std::size_t done = 0;
    std::array<epoll_event, 256> events{};
    while (done < connections.size()) {
        const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), kTimeoutMs);
        if (n <= 0) return 1;
        for (int k = 0; k < n; ++k) {
            Connection &c = connections[events[static_cast<std::size_t>(k)].data.u64];
            const std::uint32_t what = events[static_cast<std::size_t>(k)].events;
            if ((what & (EPOLLERR | EPOLLHUP)) != 0) return 1;
            if (!c.connected && (what & EPOLLOUT) != 0) {
                c.connected = true;
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = events[static_cast<std::size_t>(k)].data.u64;
                ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
                if (!send_request(c)) return 1;
            }
            if ((what & EPOLLIN) != 0 && !on_readable(c, done)) return 1;
        }
    }
    for (const Connection &c : connections) ::close(c.fd);
    ::close(ep);
    return 0;
}
