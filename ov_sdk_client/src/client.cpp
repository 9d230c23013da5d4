// Discovery: browses for the devices' service type, connects each resolved
// instance on one worker thread while the caller waits out the scan time,
// then sorts the devices by EAN and serial number.
#include "ov_sdk_client/client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "ov_mdns/browser.hpp"

namespace ov_sdk_client {
namespace {

constexpr std::string_view kServiceType = "_zu-command-api._tcp.local.";

Error discovery_error(const char *text) { return Error{Error::Kind::DeviceDiscoveryError, text}; }

ResolvedInstance from_event(const ov_mdns::ServiceResolved &event) {
    ResolvedInstance out;
    out.port = event.port;
    for (const auto &a : event.addresses) {
        IpAddress ip;
        ip.v6 = a.v6;
        ip.bytes = a.bytes;
        ip.interface_index = a.interface_index;
        out.addresses.push_back(ip);
    }
    return out;
}

// A blocking connect bounded only by the platform's own timeout. A signal
// does not abandon it: the attempt goes on and its outcome is awaited.
int connect_to(const SocketAddress &address) {
    const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address.get(), address.size()) == 0) return fd;
    if (errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        int ready;
        do {
            ready = poll(&p, 1, -1);
        } while (ready < 0 && errno == EINTR);
        if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    }
    close(fd);
    return -1;
}

// The worker: every resolved announcement in turn, until the stream ends.
void connect_resolved(const Client &client, ov_mdns::EventStream &events, std::vector<Device> &devices) {
    while (auto event = events.next()) {
        const auto *resolved = std::get_if<ov_mdns::ServiceResolved>(&*event);
        if (resolved == nullptr) continue;
        auto device = client.connect_device(from_event(*resolved));
        if (device) {
            devices.push_back(std::move(*device));
        } else if (device.error().kind == Error::Kind::ClientSoftwareTooOldForDevice) {
            fmt::print("Encountered a device with newer (incompatible) firmware\n");
        } else {
            fmt::print("Failed to connect to device {}\n", device.error().debug());
        }
    }
}

std::expected<std::vector<Device>, Error> scan_for_devices_internal(const Client &client,
                                                                    ov_mdns::Browser &browser,
                                                                    ov_mdns::EventStream &events,
                                                                    Duration timeout) {
    std::vector<Device> devices;
    std::thread worker;
    try {
        worker = std::thread([&] { connect_resolved(client, events, devices); });
    } catch (const std::system_error &) {
        browser.stop();
        return std::unexpected(discovery_error("Failed to start the device connection thread"));
    }
    std::this_thread::sleep_for(timeout.to_chrono());
    browser.stop();
    worker.join();
    std::stable_sort(devices.begin(), devices.end(), [](const Device &a, const Device &b) {
        if (a.get_ean() != b.get_ean()) return a.get_ean() < b.get_ean();
        return a.get_serial_number() < b.get_serial_number();
    });
    return devices;
}

}  // namespace

std::expected<std::vector<Device>, Error> Client::scan_for_devices() const {
    return scan_for_devices_with_timeout(Duration::from_millis(1000));
}

std::expected<std::vector<Device>, Error> Client::scan_for_devices_with_timeout(Duration timeout) const {
    auto browser = ov_mdns::Browser::create();
    if (!browser) return std::unexpected(discovery_error("Failed to create MDNS Service Daemon"));
    auto events = browser->browse(kServiceType);
    if (!events) return std::unexpected(discovery_error("Failed to browse for service"));
    return scan_for_devices_internal(*this, *browser, *events, timeout);
}

std::expected<Device, Error> Client::connect_device(const ResolvedInstance &resolved) const {
    for (const auto &ip : resolved.addresses) {
        const SocketAddress address(ip, resolved.port);
        const int fd = connect_to(address);
        if (fd < 0) continue;
        return Device::create(address, TcpStream(fd), tcp_timeout);
    }
    return std::unexpected(Error{Error::Kind::NetworkError, {}});
}

}  // namespace ov_sdk_client
