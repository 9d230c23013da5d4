// The names under which speeds, roles, interface types, link states and TC10
// states appear in every output of the device and interface commands.
#include "printed_names.hpp"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace ov_client {

namespace {

// Each table is indexed by the enumeration's value.
constexpr std::array<const char *, 6> kSpeedNames{{
    "10Mbit Full Duplex",
    "10Mbit Half Duplex",
    "100Mbit Full Duplex",
    "100Mbit Half Duplex",
    "1000Mbit Full Duplex",
    "1000Mbit Half Duplex",
}};

constexpr std::array<const char *, 4> kRoleNames{{
    "Leader",
    "Leader Preferred",
    "Follower",
    "Follower Preferred",
}};

constexpr std::array<const char *, 2> kInterfaceTypeNames{{"T1", "T"}};

constexpr std::array<const char *, 2> kLinkStateNames{{"Link up", "Link down"}};

constexpr std::array<const char *, 4> kTc10StateNames{{
    "Normal",
    "Sleep",
    "Sleep Failed",
    "Sleep Aborted",
}};

// One name per value: a value added to an enumeration fails the build here
// rather than a lookup at run time.
using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthLinkState;
using ov_sdk_protocol::EthRole;
using ov_sdk_protocol::InterfaceType;
static_assert(kSpeedNames.size() == static_cast<std::size_t>(EthLinkSpeed::Mbit1000HalfDuplex) + 1);
static_assert(kRoleNames.size() == static_cast<std::size_t>(EthRole::FollowerPreferred) + 1);
static_assert(kInterfaceTypeNames.size() == static_cast<std::size_t>(InterfaceType::T) + 1);
static_assert(kLinkStateNames.size() == static_cast<std::size_t>(EthLinkState::Down) + 1);

}  // namespace

const char *speed_name(ov_sdk_protocol::EthLinkSpeed speed) {
    return kSpeedNames.at(static_cast<std::size_t>(speed));
}

const char *role_name(ov_sdk_protocol::EthRole role) {
    return kRoleNames.at(static_cast<std::size_t>(role));
}

const char *interface_type_name(ov_sdk_protocol::InterfaceType type) {
    return kInterfaceTypeNames.at(static_cast<std::size_t>(type));
}

const char *link_state_name(ov_sdk_protocol::EthLinkState state) {
    return kLinkStateNames.at(static_cast<std::size_t>(state));
}

std::string tc10_state_name(ov_sdk_protocol::Tc10State state) {
    if (state.value < kTc10StateNames.size()) return kTc10StateNames[state.value];
    return fmt::format("Unknown ({})", state.value);
}

namespace {

template <class T, class Name>
std::string joined_names(const std::vector<T> &values, Name name) {
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const T &value : values) names.emplace_back(name(value));
    return fmt::format("{}", fmt::join(names, " | "));
}

}  // namespace

std::pair<std::string, std::string> to_speed_role_strings(const ov_sdk_protocol::EthInterfaceConfig &config) {
    return {joined_names(config.speeds, speed_name), joined_names(config.roles, role_name)};
}

}  // namespace ov_client
