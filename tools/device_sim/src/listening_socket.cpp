// Binding and listening with SO_REUSEADDR, so that a restarted device takes
// its port back while its old connections linger; errors name the address.
#include "listening_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ov_device_sim {
namespace {

// The storage fits either family; the length tells bind which one was filled.
struct BoundAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::expected<BoundAddress, std::string> socket_address(const std::string &text, std::uint16_t port) {
    BoundAddress bound;
    std::string host = text;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&bound.storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&bound.storage);
    // IPv4 is tried first. inet_pton parses only literal addresses, so host names are rejected.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        bound.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        bound.length = sizeof(sockaddr_in6);
    } else {
        return std::unexpected(fmt::format("\"{}\" is not an IP address", text));
    }
    return bound;
}

// Reads errno at the call, so each caller builds its message before close() can change errno.
std::string os_error(std::string_view what, const std::string &address, std::uint16_t port) {
    return fmt::format("{} {} port {}: {}", what, address, port, std::strerror(errno));
}

}  // namespace

std::expected<ListeningSocket, std::string> open_listening_socket(const std::string &address,
                                                                  std::uint16_t port) {
    auto bound = socket_address(address, port);
    if (!bound) {
        return std::unexpected(bound.error());
    }
    int fd = socket(bound->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(os_error("cannot open a socket for", address, port));
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&bound->storage), bound->length) != 0) {
        auto error = os_error("cannot bind", address, port);
        close(fd);
        return std::unexpected(error);
    }
    if (listen(fd, SOMAXCONN) != 0) {
        auto error = os_error("cannot listen on", address, port);
        close(fd);
        return std::unexpected(error);
    }
    // Asks the kernel for the bound address, so a request for port 0 returns the port the kernel
    // chose.
    sockaddr_storage actual{};
    socklen_t length = sizeof actual;
    getsockname(fd, reinterpret_cast<sockaddr *>(&actual), &length);
    ListeningSocket listening;
    listening.fd = fd;
    listening.port = actual.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&actual)->sin6_port)
                                                  : ntohs(reinterpret_cast<sockaddr_in *>(&actual)->sin_port);
    int v6_only = 1;
    socklen_t option_length = sizeof v6_only;
    // True only for the IPv6 wildcard with IPV6_V6ONLY reported off. A failed getsockopt counts as
    // not dual stack.
    listening.dual_stack =
        actual.ss_family == AF_INET6 &&
        IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6 *>(&actual)->sin6_addr) &&
        getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &option_length) == 0 && v6_only == 0;
    return listening;
}

}  // namespace ov_device_sim
