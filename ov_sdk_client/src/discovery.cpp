// The pieces of browsing that a scan and the watcher share.
#include "discovery.hpp"

#include <fmt/format.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov_sdk_client::detail {

// Copies the port, the instance name and every address field by field, keeping the order the event
// gave.
ResolvedInstance from_event(const ov_mdns::ServiceResolved &event) {
    ResolvedInstance out;
    out.port = event.port;
    out.instance_name = event.instance_name;
    for (const auto &a : event.addresses) {
        IpAddress ip;
        ip.v6 = a.v6;
        ip.bytes = a.bytes;
        ip.interface_index = a.interface_index;
        out.addresses.push_back(ip);
    }
    return out;
}

// The chosen interfaces' indexes; an error names the first that cannot be
// browsed and says why.
std::expected<std::vector<std::uint32_t>, Error> interface_indexes(const std::vector<std::string> &names) {
    std::vector<std::uint32_t> out;
    // One datagram socket serves the flag queries for every name. If it cannot be made, each
    // existing name fails as "cannot be read".
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const std::string &name : names) {
        ifreq request{};
        // The request is zero-filled, and the size check leaves room for the terminating NUL. An
        // empty name, or one that fills the whole field, gets index 0 and reads as "does not
        // exist".
        const bool fits = !name.empty() && name.size() < sizeof request.ifr_name;
        if (fits) name.copy(request.ifr_name, name.size());
        const unsigned index = fits ? ::if_nametoindex(name.c_str()) : 0;
        const char *why = nullptr;
        // The checks run in order: existence, readable flags, up and running, then multicast. The
        // first one that fails gives the reason.
        if (index == 0)
            why = "does not exist";
        else if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
            why = "cannot be read";
        else if ((request.ifr_flags & IFF_UP) == 0 || (request.ifr_flags & IFF_RUNNING) == 0)
            why = "is down";
        else if ((request.ifr_flags & IFF_MULTICAST) == 0)
            why = "cannot multicast";
        // The first failing name ends the whole call. Indexes gathered so far are dropped, and the
        // socket is closed before returning.
        if (why) {
            if (fd >= 0) ::close(fd);
            return std::unexpected(Error{Error::Kind::DeviceDiscoveryError,
                                         fmt::format("Network interface \"{}\" {}", name, why)});
        }
        out.push_back(index);
    }
    if (fd >= 0) ::close(fd);
    return out;
}

std::expected<ov_mdns::BrowserOptions, Error> browser_options(const std::vector<std::string> &interfaces) {
    ov_mdns::BrowserOptions browsing;
    // An empty list leaves the browser's default options untouched. A non-empty list limits
    // browsing to exactly those indexes and also sets include_loopback.
    if (!interfaces.empty()) {
        auto chosen = interface_indexes(interfaces);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        browsing.interfaces.only = std::move(*chosen);
        browsing.interfaces.include_loopback = true;
    }
    return browsing;
}

}  // namespace ov_sdk_client::detail
