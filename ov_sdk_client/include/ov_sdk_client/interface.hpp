// One Ethernet interface of a device: the device's shared connection plus a
// zero-based index. Caches nothing; every operation asks the device. Keeps
// the connection open even after its Device is gone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ov_sdk_client/connection.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_sdk_client {

class Interface {
public:
    Interface(SharedConnection connection, std::uint64_t index)
        : connection_(std::move(connection)), index_(index) {}

    std::uint64_t index() const { return index_; }

    std::expected<ov_sdk_protocol::InterfaceStatus, Error> get_status() const;
    std::expected<std::string, Error> get_nickname() const;
    // A nickname longer than 127 bytes, which no read could return, is
    // refused with Utf8Error before anything is sent.
    std::expected<void, Error> set_nickname(std::string_view nickname) const;
    std::expected<void, Error> reset_nickname() const;
    std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> get_eth_config() const;
    std::expected<void, Error> set_eth_config(ov_sdk_protocol::EthInterfaceConfig config) const;
    std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> get_supported_eth_configs() const;
    // Protocol version 2 only.
    std::expected<ov_sdk_protocol::Tc10State, Error> get_tc10_state() const;
    std::expected<void, Error> send_tc10_command(ov_sdk_protocol::Tc10Command command) const;
    std::expected<void, Error> identify() const;

private:
    SharedConnection connection_;
    std::uint64_t index_;
};

}  // namespace ov_sdk_client
