// Interface operations: one locked request and answer each on the device's
// shared connection, addressed by the interface index.
#include "ov_sdk_client/interface.hpp"

#include "nickname.hpp"
#include "operation.hpp"

namespace ov_sdk_client {

namespace p = ov_sdk_protocol;
using detail::accepted;
using detail::request;

std::expected<p::InterfaceStatus, Error> Interface::get_status() const {
    return exchange<p::InterfaceStatus>(
        *connection_, request(p::pack_get_interface_status, index_), p::unpack_get_interface_status,
        "ov_sdk_client::interface::Interface::get_status::{{closure}}");
}

std::expected<std::string, Error> Interface::get_nickname() const {
    return exchange<std::string>(*connection_, request(p::pack_get_interface_nickname, index_),
                                 p::unpack_get_interface_nickname,
                                 "ov_sdk_client::interface::Interface::get_nickname::{{closure}}");
}

std::expected<void, Error> Interface::set_nickname(std::string_view nickname) const {
    if (auto readable = detail::readable_nickname(nickname); !readable) return readable;
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_set_interface_nickname, index_, nickname),
        p::unpack_set_interface_nickname,
        "ov_sdk_client::interface::Interface::set_nickname::{{closure}}"));
}

std::expected<void, Error> Interface::reset_nickname() const { return set_nickname(""); }

std::expected<p::EthInterfaceConfig, Error> Interface::get_eth_config() const {
    return exchange<p::EthInterfaceConfig>(
        *connection_, request(p::pack_get_eth_config, index_), p::unpack_get_eth_config,
        "ov_sdk_client::interface::Interface::get_eth_config::{{closure}}");
}

std::expected<void, Error> Interface::set_eth_config(p::EthInterfaceConfig config) const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_set_eth_config, index_, std::move(config)),
        p::unpack_set_eth_config, "ov_sdk_client::interface::Interface::set_eth_config::{{closure}}"));
}

std::expected<p::EthInterfaceConfig, Error> Interface::get_supported_eth_configs() const {
    return exchange<p::EthInterfaceConfig>(
        *connection_, request(p::pack_get_supported_eth_configs, index_),
        p::unpack_get_supported_eth_configs,
        "ov_sdk_client::interface::Interface::get_supported_eth_configs::{{closure}}");
}

std::expected<p::Tc10State, Error> Interface::get_tc10_state() const {
    return exchange<p::Tc10State>(*connection_, request(p::pack_interface_get_tc10_state, index_),
                                  p::unpack_interface_get_tc10_state,
                                  "ov_sdk_client::interface::Interface::get_tc10_state::{{closure}}");
}

std::expected<void, Error> Interface::send_tc10_command(p::Tc10Command command) const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_interface_send_tc10_command, index_, command),
        p::unpack_interface_send_tc10_command,
        "ov_sdk_client::interface::Interface::send_tc10_command::{{closure}}"));
}

std::expected<void, Error> Interface::identify() const {
    return accepted(exchange<p::ServiceStatus>(
        *connection_, request(p::pack_identify_interface, index_), p::unpack_identify_interface,
        "ov_sdk_client::interface::Interface::identify::{{closure}}"));
}

}  // namespace ov_sdk_client
