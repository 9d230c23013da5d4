/*
 * Handles the server's requests that act on one device by building the same command objects the
 * CLI builds and running them through the CLI's device and interface runners. Each request goes
 * through run, which first calls open to make a new connection to the watcher's last numeric
 * address for that serial number, using the configured TCP timeout and no observer. run then turns
 * the outcome into the CLI's JSON document, or into an Error carrying the serial number.
 * http_status picks an HTTP status from an Error's kind, and for ApiError from the client error
 * inside it.
 */
#include "device_actions.hpp"

#include <arpa/inet.h>

#include "device.hpp"
#include "interface.hpp"
#include "json_render.hpp"
#include "ov_sdk_client/client.hpp"
#include "ov_sdk_client/firmware.hpp"

namespace ov_client::serve {
namespace {

using ov_sdk_client::Device;

// Nothing is printed by a server's device connections.
ov_sdk_client::SharedObserver silent() { return nullptr; }

// The watcher reports numeric addresses ("127.0.0.1:4000", "[::1]:4000").
std::optional<ov_sdk_client::ResolvedInstance> resolved(const std::string &address) {
    // An address that parse_host_port cannot split gives nullopt, which open reports as
    // DeviceNotFound.
    const auto host_port = ov_sdk_client::parse_host_port(address);
    if (!host_port) return std::nullopt;
    ov_sdk_client::IpAddress ip;
    // IPv4 is tried first, and IPv6 only when that fails, so v6 is set only for an IPv6 host; a
    // host in neither numeric form, such as a name, gives nullopt.
    if (::inet_pton(AF_INET, host_port->host.c_str(), ip.bytes.data()) != 1) {
        if (::inet_pton(AF_INET6, host_port->host.c_str(), ip.bytes.data()) != 1) return std::nullopt;
        ip.v6 = true;
    }
    return ov_sdk_client::ResolvedInstance{{ip}, host_port->port, address};
}

Answer answer_of(Outcome outcome, std::uint64_t serial_number) {
    // A failed outcome is given the serial number so that the JSON error names the device.
    if (!outcome.status) {
        Error error = std::move(outcome.status.error());
        error.device = serial_number;
        return std::unexpected(std::move(error));
    }
    // A command that succeeds without a result still answers with a document, the one for Done.
    return to_json(outcome.result ? *outcome.result : Result{Done{}});
}

// Firmware is never updated through these commands.
struct NoUpdate final : ov_sdk_client::FirmwareUpdateCallbacks {
    void update_started(std::uint64_t) override {}
    void update_progress(std::uint64_t) override {}
    void start_finalizing() override {}
    void update_finished(ov_sdk_client::FirmwareUpdateResult) override {}
};

template <class Command>
Answer run(const DeviceActions &actions, std::uint64_t serial_number, const Command &command,
           std::optional<ov_sdk_protocol::EthInterfaceConfig> config = std::nullopt) {
    // open's error is passed on unchanged; it is either DeviceNotFound or an ApiError that already
    // carries the serial number.
    auto device = actions.open(serial_number);
    if (!device) return std::unexpected(std::move(device.error()));
    // The runner is chosen at compile time from the command type; only the interface runner takes
    // the optional configuration.
    if constexpr (std::is_same_v<Command, DeviceCommands>) {
        NoUpdate no_update;
        device::StatusReading reading;
        // A status request reads every interface of the device.
        reading.every_interface = true;
        return answer_of(device::run_on(*device, command, no_update, reading), serial_number);
    } else {
        return answer_of(interface::run_on(*device, command, std::move(config)), serial_number);
    }
}

DeviceCommands on_device(device_command::Operation operation, std::uint64_t serial_number) {
    DeviceCommands command;
    command.operation = std::move(operation);
    command.device = serial_number;
    return command;
}

InterfaceCommands on_interface(interface_command::Operation operation, std::uint64_t serial_number,
                               std::uint64_t interface) {
    InterfaceCommands command;
    command.operation = std::move(operation);
    command.device = serial_number;
    command.interface = interface;
    return command;
}

}  // namespace

// Only checks the watcher's current list and never connects, so it is cheap enough to check many
// devices before any work starts.
std::expected<void, Error> DeviceActions::known(std::uint64_t serial_number) const {
    for (const auto &watched : watcher_.devices())
        if (watched.serial_number == serial_number) return {};
    return std::unexpected(Error::device_not_found(serial_number));
}

std::expected<Device, Error> DeviceActions::open(std::uint64_t serial_number) const {
    for (const auto &watched : watcher_.devices()) {
        if (watched.serial_number != serial_number) continue;
        const auto instance = resolved(watched.address);
        // An address that cannot be resolved ends the search with DeviceNotFound, the same as an
        // unknown serial number; a later entry with the same serial number is not tried.
        if (!instance) break;
        ov_sdk_client::ClientOptions options;
        options.tcp_timeout = tcp_timeout_;
        options.observer = silent();
        // A new Client and connection are made for each call; nothing is kept between requests.
        auto device = ov_sdk_client::Client(options).connect_device(*instance);
        if (!device) {
            // Connection failures become ApiError, which http_status then maps through the client
            // error's kind and cause.
            Error error = Error::api(std::move(device.error()));
            error.device = serial_number;
            return std::unexpected(std::move(error));
        }
        return std::move(*device);
    }
    return std::unexpected(Error::device_not_found(serial_number));
}

Answer DeviceActions::info(std::uint64_t serial_number) const {
    return run(*this, serial_number, on_device(device_command::GetInfo{}, serial_number));
}

Answer DeviceActions::status(std::uint64_t serial_number) const {
    return run(*this, serial_number, on_device(device_command::GetStatus{}, serial_number));
}

Answer DeviceActions::set_nickname(std::uint64_t serial_number, const std::string &nickname) const {
    return run(*this, serial_number, on_device(device_command::SetNickname{nickname}, serial_number));
}

Answer DeviceActions::identify(std::uint64_t serial_number) const {
    return run(*this, serial_number, on_device(device_command::Identify{}, serial_number));
}

Answer DeviceActions::eth_config(std::uint64_t serial_number, std::uint64_t interface) const {
    return run(*this, serial_number,
               on_interface(interface_command::GetEthConfig{}, serial_number, interface));
}

Answer DeviceActions::set_eth_config(std::uint64_t serial_number, std::uint64_t interface,
                                     const ov_sdk_protocol::EthInterfaceConfig &config) const {
    // Only set_eth_config passes a configuration; eth_config leaves it empty.
    return run(*this, serial_number,
               on_interface(interface_command::SetEthConfig{}, serial_number, interface), config);
}

int http_status(const Error &error) {
    using Kind = Error::Kind;
    using ClientKind = ov_sdk_client::Error::Kind;
    // Kinds not listed here answer 500; for ApiError, only the client error inside it decides the
    // status.
    switch (error.kind) {
    case Kind::DeviceNotFound:
    case Kind::InvalidInterface:
    case Kind::InvalidIndex:
        return 404;
    case Kind::CommandParseError:
    case Kind::ConfigParseError:
    case Kind::ArgsConversionError:
        return 400;
    case Kind::ApiError:
        break;
    default:
        return 500;
    }
    const auto &client = error.client;
    // Utf8Error is checked before the timeout cause, so a Utf8Error is always 400. For example,
    // ConnectionError gives 504, and any other client kind with no timeout cause gives 502.
    if (client.kind == ClientKind::Utf8Error) return 400;
    if (client.cause == ov_sdk_client::Error::Cause::Timeout || client.kind == ClientKind::NetworkError ||
        client.kind == ClientKind::ConnectionError)
        return 504;
    return 502;
}

std::string error_document(const Error &error) { return json_error_line(error); }

}  // namespace ov_client::serve
