// One thread polls the listener and the open connections with a short
// timeout, so that stopping needs no wake-up descriptor. Answers are sent
// without blocking: a peer that stops reading them is dropped rather than
// allowed to hold up the other peers.
#include "control_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "control_lines.hpp"

namespace ov_device_sim::program {
namespace {

// Peers connected at once; later ones are closed at once.
constexpr std::size_t kMaxPeers = 16;

// Each peer has a ControlLines of its own, so a partial line from one peer is never joined to
// another peer's bytes.
struct Peer {
    int fd;
    ControlLines lines;
};

// Loops because send may take fewer bytes than offered; with MSG_DONTWAIT a full socket buffer
// gives -1 with EAGAIN, which returns false so the caller drops the peer, and MSG_NOSIGNAL keeps a
// peer that has gone from raising SIGPIPE. Empty text returns true at once.
bool send_all(int fd, const std::string &text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<std::unique_ptr<ControlSocket>, std::string> ControlSocket::open(const std::string &path,
                                                                              Simulator &simulator,
                                                                              Announcer *announcer) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the zeroed `address` already supplies
    // after the memcpy.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::unexpected(fmt::format("--control-socket {}: a socket path has 1 to {} bytes", path,
                                           sizeof address.sun_path - 1));
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(fmt::format("--control-socket {}: {}", path, std::strerror(errno)));
    // bind fails while the path exists.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        // errno is saved first because close may overwrite it.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return std::unexpected(fmt::format("--control-socket {}: {}", path, why));
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ControlSocket>(new ControlSocket(path, fd, simulator, announcer));
}

// thread_ is declared last, so every other member is set before run() starts on the new thread.
ControlSocket::ControlSocket(std::string path, int listener, Simulator &simulator, Announcer *announcer)
    : path_(std::move(path)), listener_(listener), simulator_(simulator), announcer_(announcer),
      thread_([this] { run(); }) {}

ControlSocket::~ControlSocket() {
    // The thread is joined before the listener is closed, so run() never polls a closed
    // descriptor; unlinking lets a later open bind the same path.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
}

void ControlSocket::run() {
    std::vector<Peer> peers;
    std::vector<pollfd> watched;
    char buffer[1024];
    while (!stopping_) {
        // Rebuilt each pass: entry 0 is the listener, entry i + 1 is peer i.
        watched.assign(1, pollfd{listener_, POLLIN, 0});
        for (const Peer &peer : peers) watched.push_back({peer.fd, POLLIN, 0});
        // The 100 ms timeout bounds how long the destructor waits for the loop to see stopping_.
        if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
        // Peers first: a newcomer added below has no entry in `watched`.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (watched[i + 1].revents == 0) continue;
            const ssize_t got = ::recv(peers[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            const std::string answers =
                got > 0 ? peers[i].lines.feed(std::string_view(buffer, static_cast<std::size_t>(got))) : "";
            // A peer at end of input (0), failing recv, or not taking its answers is closed;
            // POLLHUP or POLLERR alone also lands here through recv.
            if (got <= 0 || !send_all(peers[i].fd, answers)) {
                ::close(peers[i].fd);
                peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if ((watched[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // At most kMaxPeers are served; the next one is closed as soon as it is accepted.
            if (peers.size() >= kMaxPeers) ::close(fd);
            else peers.push_back({fd, ControlLines(simulator_, announcer_)});
        }
    }
    for (const Peer &peer : peers) ::close(peer.fd);
}

}  // namespace ov_device_sim::program
