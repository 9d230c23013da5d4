// One open connection to one device, with the EAN and serial number read when
// it was opened. Every operation is one locked exchange on the connection;
// the firmware update holds the lock for its whole run.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_sdk_client/cancel_token.hpp"
#include "ov_sdk_client/connection.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/events.hpp"
#include "ov_sdk_client/firmware.hpp"
#include "ov_sdk_client/interface.hpp"
#include "ov_sdk_client/socket_address.hpp"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_sdk_client {

class Device {
public:
    // Sets both stream timeouts (a refusal is an event, not fatal), then
    // asks the device for its protocol version, EAN and serial number. The
    // observer sees every frame of the connection and its other events.
    // Once `cancel` is set, requests fail with Cancelled without being sent,
    // and a request waiting for its answer when a signal comes ends so.
    static std::expected<Device, Error> create(SocketAddress address, TcpStream stream,
                                               Duration timeout,
                                               SharedObserver observer = standard_observer(),
                                               std::shared_ptr<const CancelToken> cancel = {});

    const SocketAddress &address() const { return address_; }
    // Where this device's opening stands among all devices opened in this
    // process: its first request went out after those of devices with a
    // smaller number. Lists keep devices of equal EAN and serial number in
    // this order.
    std::uint64_t open_order() const { return open_order_; }
    std::uint64_t get_ean() const { return ean_; }
    std::uint64_t get_serial_number() const { return serial_number_; }

    std::expected<std::string, Error> get_name() const;
    // Protocol version 2 only. A nickname longer than 127 bytes, which no
    // read could return, is refused with Utf8Error before anything is sent.
    std::expected<std::string, Error> get_nickname() const;
    std::expected<void, Error> set_nickname(std::string_view nickname) const;
    std::expected<void, Error> reset_nickname() const;
    std::expected<std::vector<Interface>, Error> get_interfaces() const;
    std::expected<std::uint64_t, Error> get_feature_ean() const;
    std::expected<std::uint64_t, Error> get_firmware_ean() const;
    std::expected<std::string, Error> get_pcb_revision() const;
    std::expected<std::string, Error> get_firmware_version() const;
    std::expected<std::string, Error> get_bootloader_version() const;
    std::expected<ov_sdk_protocol::ManufacturingDate, Error> get_manufacturing_date() const;
    std::expected<void, Error> identify() const;

    // One update per physical device (EAN and serial number) in the whole
    // process: while one runs, another through a different connection to the
    // same device fails at once with ApiError, touching nothing; a second one
    // on the same connection waits for the connection lock as any request.
    // A set `cancel` token stops the update before its next chunk with
    // Cancelled, and finalize is not sent: the device keeps the firmware it
    // has rather than install an image it did not receive whole.
    std::expected<void, Error> update_firmware_from_path(std::string_view path, FirmwareUpdateCallbacks &callbacks,
                                                         const CancelToken *cancel = nullptr) const;
    std::expected<void, Error> update_firmware_from_blob(std::span<const std::uint8_t> image,
                                                         FirmwareUpdateCallbacks &callbacks,
                                                         const CancelToken *cancel = nullptr) const;

    // The shared connection, for tests that check poisoning and lifetime.
    const SharedConnection &connection() const { return connection_; }

private:
    Device(SocketAddress address, SharedConnection connection, std::uint64_t ean,
           std::uint64_t serial_number, std::uint64_t open_order)
        : address_(address), connection_(std::move(connection)), ean_(ean),
          serial_number_(serial_number), open_order_(open_order) {}

    SocketAddress address_;
    SharedConnection connection_;
    std::uint64_t ean_;
    std::uint64_t serial_number_;
    std::uint64_t open_order_;
};

}  // namespace ov_sdk_client
