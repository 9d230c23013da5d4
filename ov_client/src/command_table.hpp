// One row per device and interface subcommand: its name, its help text,
// whether it runs over fleets, how its own values are declared to the
// parser (bound into its own struct in args.hpp) and the function that runs
// it. The parsers declare the subcommands from these rows, in their order,
// so the completion scripts, Tab completion and manual page follow them too;
// device.cpp and interface.cpp run a parsed command through its row.
//
// A new subcommand: its struct in args.hpp (and in the Operation variant, in
// row order), its row here, its declaration of values in command_table.cpp
// when it has any, and its function beside the others of its level.
#pragma once

#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "args.hpp"
#include "device.hpp"
#include "interface.hpp"
#include "parser_tree.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace ov_client {

// Whether a command runs over fleets (several DEVICEs or --all) as well as
// over one device.
enum class Reach : bool { OneDevice, Fleet };

// Declares a subcommand's own options and positionals, after those that
// choose its device (and interface), bound into `into`; `hints` gets what
// the declaration cannot say about their values.
template <class Own>
using DeclareValues = void (*)(CLI::App &sub, Own &into, std::vector<ValueHint> &hints);

template <class Own_, class Target, class With>
struct CommandRow {
    using Own = Own_;
    const char *name;
    const char *help;
    Reach reach;
    DeclareValues<Own> declare;  // nullptr: no values beyond the device
    Outcome (*run)(const Target &, const Own &, const With &);
};

template <class Own>
using DeviceRow = CommandRow<Own, ov_sdk_client::Device, device::Run>;
template <class Own>
using InterfaceRow = CommandRow<Own, ov_sdk_client::Interface, interface::Run>;

void declare_new_nickname(CLI::App &sub, device_command::SetNickname &into, std::vector<ValueHint> &hints);
void declare_firmware(CLI::App &sub, device_command::UpdateFirmware &into, std::vector<ValueHint> &hints);
void declare_nickname(CLI::App &sub, interface_command::SetNickname &into, std::vector<ValueHint> &hints);
void declare_eth_config(CLI::App &sub, interface_command::SetEthConfig &into, std::vector<ValueHint> &hints);
void declare_tc10_command(CLI::App &sub, interface_command::SendTc10Command &into,
                          std::vector<ValueHint> &hints);

namespace rows {
namespace dc = device_command;
namespace ic = interface_command;
using enum Reach;

inline constexpr std::tuple kDevice{
    DeviceRow<dc::GetName>{"get-name",
        "Prints the device's name",
        OneDevice, nullptr, device::get_name},
    DeviceRow<dc::GetNickname>{"get-nickname",
        "Prints the device's nickname",
        OneDevice, nullptr, device::get_nickname},
    DeviceRow<dc::SetNickname>{"set-nickname",
        "Sets the device's nickname",
        OneDevice, declare_new_nickname, device::set_nickname},
    DeviceRow<dc::ResetNickname>{"reset-nickname",
        "Clears the device's nickname",
        OneDevice, nullptr, device::reset_nickname},
    DeviceRow<dc::GetInfo>{"get-info",
        "Print various bits of information",
        Fleet, nullptr, device::get_info},
    DeviceRow<dc::Identify>{"identify",
        "Makes the device identify itself",
        OneDevice, nullptr, device::identify},
    DeviceRow<dc::GetStatus>{"get-status",
        "Print device status (status of each of its interfaces)",
        Fleet, nullptr, device::get_status},
    DeviceRow<dc::UpdateFirmware>{"update-firmware",
        "Replaces the device's firmware with the file given",
        Fleet, declare_firmware, device::update_firmware},
};

inline constexpr std::tuple kInterface{
    InterfaceRow<ic::GetNickname>{"get-nickname",
        "Prints the interface's nickname",
        OneDevice, nullptr, interface::get_nickname},
    InterfaceRow<ic::SetNickname>{"set-nickname",
        "Sets the interface's nickname",
        OneDevice, declare_nickname, interface::set_nickname},
    InterfaceRow<ic::ResetNickname>{"reset-nickname",
        "Clears the interface's nickname",
        OneDevice, nullptr, interface::reset_nickname},
    InterfaceRow<ic::Identify>{"identify",
        "Makes the interface identify itself",
        OneDevice, nullptr, interface::identify},
    InterfaceRow<ic::GetEthStatus>{"get-eth-status",
        "Prints the interface's type, link, speed and role",
        OneDevice, nullptr, interface::get_eth_status},
    InterfaceRow<ic::GetEthConfig>{"get-eth-config",
        "Prints the interface's Ethernet configuration",
        OneDevice, nullptr, interface::get_eth_config},
    InterfaceRow<ic::SetEthConfig>{"set-eth-config",
        "Sets the interface's Ethernet configuration from speed and role words, with aneg for auto-negotiation",
        Fleet, declare_eth_config, interface::set_eth_config},
    InterfaceRow<ic::GetSupportedEthConfigs>{"get-supported-eth-configs",
        "Prints the Ethernet configurations the interface supports",
        OneDevice, nullptr, interface::get_supported_eth_configs},
    InterfaceRow<ic::GetTc10State>{"get-tc10-state",
        "Prints the interface's TC10 state",
        OneDevice, nullptr, interface::get_tc10_state},
    InterfaceRow<ic::SendTc10Command>{"send-tc10-command",
        "Sends the TC10 wake or sleep command to the interface",
        OneDevice, declare_tc10_command, interface::send_tc10_command},
};

// The variant of a level's own structs, in the order of its rows.
template <class Rows>
struct OwnOf;
template <class... Row>
struct OwnOf<std::tuple<Row...>> {
    using type = std::variant<typename Row::Own...>;
};
static_assert(std::is_same_v<OwnOf<std::remove_cvref_t<decltype(kDevice)>>::type, device_command::Operation>);
static_assert(std::is_same_v<OwnOf<std::remove_cvref_t<decltype(kInterface)>>::type, interface_command::Operation>);
}  // namespace rows

// Declares a level's subcommands on `level`, each with the options that
// choose its device (and interface) bound into `into`; the chosen one's own
// values land in `into.operation` once a parse succeeds.
void declare_device_commands(CLI::App &level, DeviceCommands &into, std::vector<ValueHint> &hints);
void declare_interface_commands(CLI::App &level, InterfaceCommands &into, std::vector<ValueHint> &hints);

// Runs `command` through its row.
inline Outcome run_device_command(const ov_sdk_client::Device &device, const device_command::Operation &command,
                                  const device::Run &with) {
    return std::visit(
        [&]<class Own>(const Own &own) { return std::get<DeviceRow<Own>>(rows::kDevice).run(device, own, with); },
        command);
}

inline Outcome run_interface_command(const ov_sdk_client::Interface &interface,
                                     const interface_command::Operation &command, const interface::Run &with) {
    return std::visit(
        [&]<class Own>(const Own &own) {
            return std::get<InterfaceRow<Own>>(rows::kInterface).run(interface, own, with);
        },
        command);
}

}  // namespace ov_client
