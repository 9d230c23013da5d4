// Discovery: browses for the devices' service type, connects the resolved
// instances on a worker thread and its connect queue while the caller waits
// out the scan time, then sorts the devices by EAN and serial number.
#include "ov_sdk_client/client.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "connect_queue.hpp"
#include "diagnostic.hpp"
#include "ov_mdns/browser.hpp"
#include "tcp_connect.hpp"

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

// The worker: hands every resolved announcement to the connect queue until
// the stream ends, then waits for the connections still in progress.
std::vector<Device> connect_resolved(const Client &client, ov_mdns::EventStream &events) {
    detail::ConnectQueue queue(
        [&client](const ResolvedInstance &instance) -> std::optional<Device> {
            auto device = client.connect_device(instance);
            if (device) return std::move(*device);
            if (device.error().kind == Error::Kind::ClientSoftwareTooOldForDevice)
                detail::write_diagnostic("Encountered a device with newer (incompatible) firmware\n");
            else
                detail::write_diagnostic(
                    fmt::format("Failed to connect to device {}\n", device.error().debug()));
            return std::nullopt;
        },
        kMaxConcurrentConnects);
    while (auto event = events.next())
        if (const auto *resolved = std::get_if<ov_mdns::ServiceResolved>(&*event))
            queue.add(from_event(*resolved));
    return queue.finish();
}

std::expected<std::vector<Device>, Error> scan_for_devices_internal(const Client &client,
                                                                    ov_mdns::Browser &browser,
                                                                    ov_mdns::EventStream &events,
                                                                    Duration timeout) {
    std::vector<Device> devices;
    std::thread worker;
    try {
        worker = std::thread([&] { devices = connect_resolved(client, events); });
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
    if (browser->interfaces().empty() && on_scan_notice) on_scan_notice(ScanNotice::NoInterfaceToBrowse);
    auto events = browser->browse(kServiceType);
    if (!events) return std::unexpected(discovery_error("Failed to browse for service"));
    return scan_for_devices_internal(*this, *browser, *events, timeout);
}

std::expected<Device, Error> Client::connect_device(const ResolvedInstance &resolved) const {
    for (const auto &ip : resolved.addresses) {
        const SocketAddress address(ip, resolved.port);
        const int fd = detail::connect_within(address, tcp_timeout);
        if (fd < 0) continue;
        return Device::create(address, TcpStream(fd), tcp_timeout);
    }
    return std::unexpected(Error{Error::Kind::NetworkError, {}});
}

}  // namespace ov_sdk_client
