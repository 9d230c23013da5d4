// Interface operations: one locked request and answer each on the device's
// shared connection, addressed by the interface index.
#include "ov_sdk_client/interface.hpp"

#include "nickname.hpp"
#include "request.hpp"

namespace ov_sdk_client {

namespace p = ov_sdk_protocol;
using detail::accepted;
using detail::request;

// Each method hands request the pack function and this interface's index, names the matching
// unpack function, and gives the Operation value whose operation_info row supplies the name and
// label that error texts carry.
std::expected<p::InterfaceStatus, Error> Interface::get_status() const {
    return exchange<p::InterfaceStatus>(
        *connection_, request(p::pack_get_interface_status, index_), p::unpack_get_interface_status, Operation::InterfaceGetStatus);
}

std::expected<std::string, Error> Interface::get_nickname() const {
    return exchange<std::string>(*connection_, request(p::pack_get_interface_nickname, index_),
                                 p::unpack_get_interface_nickname, Operation::InterfaceGetNickname);
}

// Checked before the connection is touched, so a nickname over the length limit costs no exchange
// with the device.
std::expected<void, Error> Interface::set_nickname(std::string_view nickname) const {
    if (auto readable = detail::readable_nickname(nickname); !readable) return readable;
    // The device's ServiceStatus answer goes through accepted, which decides whether it counts as
    // success.
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_set_interface_nickname, index_, nickname),
        p::unpack_set_interface_nickname, Operation::InterfaceSetNickname));
}

// The empty string passes the length check (0 bytes), so a reset always goes out as an ordinary
// set request.
std::expected<void, Error> Interface::reset_nickname() const { return set_nickname(""); }

std::expected<p::EthInterfaceConfig, Error> Interface::get_eth_config() const {
    return exchange<p::EthInterfaceConfig>(
        *connection_, request(p::pack_get_eth_config, index_), p::unpack_get_eth_config, Operation::InterfaceGetEthConfig);
}

// The config is taken by value and moved into the request, so the caller's copy is left as it was.
std::expected<void, Error> Interface::set_eth_config(p::EthInterfaceConfig config) const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_set_eth_config, index_, std::move(config)),
        p::unpack_set_eth_config, Operation::InterfaceSetEthConfig));
}

// Supported configurations come back in the same EthInterfaceConfig type that get_eth_config
// returns.
std::expected<p::EthInterfaceConfig, Error> Interface::get_supported_eth_configs() const {
    return exchange<p::EthInterfaceConfig>(
        *connection_, request(p::pack_get_supported_eth_configs, index_),
        p::unpack_get_supported_eth_configs, Operation::InterfaceGetSupportedEthConfigs);
}

std::expected<p::Tc10State, Error> Interface::get_tc10_state() const {
    return exchange<p::Tc10State>(*connection_, request(p::pack_interface_get_tc10_state, index_),
                                  p::unpack_interface_get_tc10_state, Operation::InterfaceGetTc10State);
}

// The command value is packed as given; whether the device carries it out shows only in the status
// that accepted judges.
std::expected<void, Error> Interface::send_tc10_command(p::Tc10Command command) const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_interface_send_tc10_command, index_, command),
        p::unpack_interface_send_tc10_command, Operation::InterfaceSendTc10Command));
}

// Like set_nickname, this yields no value, only success or the error accepted derives from the
// device's status.
std::expected<void, Error> Interface::identify() const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_identify_interface, index_), p::unpack_identify_interface, Operation::InterfaceIdentify));
}

}  // namespace ov_sdk_client
