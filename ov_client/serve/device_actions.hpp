// The requests that talk to one device: each opens its own connection to the
// address the watcher last reached the device at, runs the same command the
// CLI runs, and returns the CLI's JSON document or its error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/watch.hpp"

namespace ov_client::serve {

// The document of a request that succeeded, or the error to answer with.
using Answer = std::expected<nlohmann::json, Error>;

class DeviceActions {
public:
    DeviceActions(const ov_sdk_client::Watcher &watcher, ov_sdk_client::Duration tcp_timeout)
        : watcher_(watcher), tcp_timeout_(tcp_timeout) {}

    // DeviceNotFound when the watcher knows no device with this serial number.
    std::expected<void, Error> known(std::uint64_t serial_number) const;
    // A new connection to the watched device with this serial number:
    // DeviceNotFound when the watcher knows none.
    std::expected<ov_sdk_client::Device, Error> open(std::uint64_t serial_number) const;

    Answer info(std::uint64_t serial_number) const;
    Answer status(std::uint64_t serial_number) const;
    Answer set_nickname(std::uint64_t serial_number, const std::string &nickname) const;
    Answer identify(std::uint64_t serial_number) const;
    Answer eth_config(std::uint64_t serial_number, std::uint64_t interface) const;
    Answer set_eth_config(std::uint64_t serial_number, std::uint64_t interface,
                          const ov_sdk_protocol::EthInterfaceConfig &config) const;

private:
    const ov_sdk_client::Watcher &watcher_;
    ov_sdk_client::Duration tcp_timeout_;
};

// The HTTP status that fits an error: 400 for a request that makes no sense,
// 404 for a device or interface that is not there, 504 for a device that did
// not answer in time, 502 for one that refused or failed.
int http_status(const Error &error);

// {"schema_version": 1, "error": {...}}: the CLI's error object.
std::string error_document(const Error &error);

}  // namespace ov_client::serve
