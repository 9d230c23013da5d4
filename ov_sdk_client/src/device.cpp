// Opening a device connection and the device operations, each one locked
// request and answer on the connection.
#include "ov_sdk_client/device.hpp"

#include <atomic>

#include "nickname.hpp"
#include "request.hpp"

namespace ov_sdk_client {

namespace p = ov_sdk_protocol;
using detail::accepted;
using detail::request;

namespace {

// Numbers the openings of the process as their first requests go out.
std::atomic<std::uint64_t> openings{0};

}  // namespace

// Sets both stream timeouts before the connection exists, so even the first request is bounded. A
// failed setting does not stop the opening: it is only reported to the observer as TimeoutNotSet.
std::expected<Device, Error> Device::create(SocketAddress address, TcpStream stream,
                                            Duration timeout, SharedObserver observer,
                                            std::shared_ptr<const CancelToken> cancel) {
    // The stream keeps only the raw token pointer. The shared_ptr moved into info.cancel below
    // keeps the token alive as long as the connection lives.
    stream.watch(cancel.get());
    if (auto set = stream.set_read_timeout(timeout); !set)
        notify(observer, TimeoutNotSet{TimeoutNotSet::Which::Read, std::move(set.error())});
    if (auto set = stream.set_write_timeout(timeout); !set)
        notify(observer, TimeoutNotSet{TimeoutNotSet::Which::Write, std::move(set.error())});

    // The connection is shared because each Interface built by get_interfaces holds the same
    // connection and takes the same lock.
    auto connection = std::make_shared<LockedConnection>(std::move(stream), std::move(observer), address);
    auto guard = connection->lock();
    // If the lock cannot be taken, the opening fails with the lock's error and no request is sent.
    if (!guard) return std::unexpected(std::move(guard.error()));
    ConnectionInfo &info = **guard;
    info.timeout = timeout;
    info.cancel = std::move(cancel);
    // fetch_add returns the value before the increment. The first opening in the process gets 0
    // and the next gets 1. The number is taken under the lock, just before the identity request
    // goes out.
    const std::uint64_t open_order = openings.fetch_add(1);
    // The identity is read on the already locked connection. Its EAN and serial number go both
    // into the shared ConnectionInfo and into the returned Device.
    auto identity = read_identity(info);
    if (!identity) return std::unexpected(std::move(identity.error()));
    info.ean = identity->ean;
    info.serial_number = identity->serial_number;
    return Device(address, connection, identity->ean, identity->serial_number, open_order);
}

std::expected<std::string, Error> Device::get_name() const {
    // exchange packs the request, locks the connection, unpacks the answer into the given type and
    // tags any failure with the Operation value.
    return exchange<std::string>(*connection_, p::pack_get_device_name, p::unpack_get_device_name, Operation::GetName);
}

std::expected<std::string, Error> Device::get_nickname() const {
    return exchange<std::string>(*connection_, p::pack_get_device_nickname,
                                 p::unpack_get_device_nickname, Operation::GetNickname);
}

std::expected<void, Error> Device::set_nickname(std::string_view nickname) const {
    // The nickname is checked locally first. A rejected nickname returns that error without
    // locking the connection or sending anything.
    if (auto readable = detail::readable_nickname(nickname); !readable) return readable;
    return exchange<void>(*connection_, request(p::pack_set_device_nickname, nickname),
                          p::unpack_set_device_nickname, Operation::SetNickname);
}

// Goes through set_nickname, so the empty nickname gets the same local check and the same request
// as any other.
std::expected<void, Error> Device::reset_nickname() const { return set_nickname(""); }

std::expected<std::vector<Interface>, Error> Device::get_interfaces() const {
    // Only the count is requested here. The Interface objects are built locally from indexes, with
    // no request per interface.
    auto count = exchange<std::uint16_t>(*connection_, p::pack_get_num_interfaces,
                                         p::unpack_get_num_interfaces, Operation::GetNumInterfaces);
    if (!count) return std::unexpected(std::move(count.error()));
    std::vector<Interface> interfaces;
    // For a count of 3, this yields interfaces 0, 1 and 2 sharing this connection. A count of 0
    // gives an empty vector.
    interfaces.reserve(*count);
    for (std::uint64_t index = 0; index < *count; ++index) interfaces.emplace_back(connection_, index);
    return interfaces;
}

std::expected<std::uint64_t, Error> Device::get_feature_ean() const {
    return exchange<std::uint64_t>(*connection_, p::pack_get_feature_ean, p::unpack_get_feature_ean, Operation::GetFeatureEan);
}

std::expected<std::uint64_t, Error> Device::get_firmware_ean() const {
    return exchange<std::uint64_t>(*connection_, p::pack_get_firmware_ean, p::unpack_get_firmware_ean, Operation::GetFirmwareEan);
}

std::expected<std::string, Error> Device::get_pcb_revision() const {
    return exchange<std::string>(*connection_, p::pack_get_pcb_revision, p::unpack_get_pcb_revision, Operation::GetPcbRevision);
}

std::expected<std::string, Error> Device::get_firmware_version() const {
    return exchange<std::string>(*connection_, p::pack_get_firmware_version,
                                 p::unpack_get_firmware_version, Operation::GetFirmwareVersion);
}

std::expected<std::string, Error> Device::get_bootloader_version() const {
    return exchange<std::string>(
        *connection_, p::pack_get_bootloader_version, p::unpack_get_bootloader_version, Operation::GetBootloaderVersion);
}

std::expected<p::ManufacturingDate, Error> Device::get_manufacturing_date() const {
    return exchange<p::ManufacturingDate>(
        *connection_, p::pack_get_manufacturing_date, p::unpack_get_manufacturing_date, Operation::GetManufacturingDate);
}

std::expected<void, Error> Device::identify() const {
    // The device answers with a ServiceStatus. accepted reduces it to success or an error, so the
    // caller never sees the status itself.
    return accepted(exchange<p::ServiceStatus>(*connection_, p::pack_identify_device,
                                               p::unpack_identify_device, Operation::Identify));
}

}  // namespace ov_sdk_client
