/*
 * Turns the body of an eth-config update into an EthInterfaceConfig. Each given speed and role is
 * matched against a fixed list of known values, using the same words the JSON output is written
 * with. A wrong shape or an unknown entry is refused with ConfigParseError and a message that
 * names it. Otherwise every entry is added in the order given, and aneg is false unless it is
 * given as true.
 */
#include "eth_config_json.hpp"

#include <array>

#include "json_words.hpp"

namespace ov_client::serve {
namespace {

using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthRole;

// Covers every speed and duplex pair. A given entry matches the one whose speed_mbps and
// duplex_word both equal its "speed_mbps" and "duplex" values.
constexpr std::array kSpeeds{EthLinkSpeed::Mbit10FullDuplex,   EthLinkSpeed::Mbit10HalfDuplex,
                             EthLinkSpeed::Mbit100FullDuplex,  EthLinkSpeed::Mbit100HalfDuplex,
                             EthLinkSpeed::Mbit1000FullDuplex, EthLinkSpeed::Mbit1000HalfDuplex};
constexpr std::array kRoles{EthRole::Leader, EthRole::LeaderPreferred, EthRole::Follower,
                            EthRole::FollowerPreferred};

std::unexpected<Error> refused(const std::string &what) {
    return std::unexpected(Error::config_parse(what));
}

}  // namespace

std::expected<ov_sdk_protocol::EthInterfaceConfig, Error> eth_config_of(const nlohmann::json &body) {
    if (!body.is_object()) return refused("The configuration is not a JSON object");
    const auto speeds = body.find("speeds");
    const auto roles = body.find("roles");
    const auto aneg = body.find("aneg");
    if (speeds == body.end() || !speeds->is_array()) return refused("\"speeds\" is not a list");
    if (roles == body.end() || !roles->is_array()) return refused("\"roles\" is not a list");
    // aneg may be left out, but when it is present it must be a JSON boolean.
    if (aneg != body.end() && !aneg->is_boolean()) return refused("\"aneg\" is neither true nor false");
    ov_sdk_protocol::EthInterfaceConfig config;
    for (const auto &given : *speeds) {
        // An entry that is not an object gets end() for both keys, so it matches nothing and is
        // refused with its own dump in the message.
        const auto mbps = given.is_object() ? given.find("speed_mbps") : given.end();
        const auto duplex = given.is_object() ? given.find("duplex") : given.end();
        const auto match = std::ranges::find_if(kSpeeds, [&](EthLinkSpeed speed) {
            return mbps != given.end() && duplex != given.end() && *mbps == speed_mbps(speed) &&
                   *duplex == duplex_word(speed);
        });
        if (match == kSpeeds.end()) return refused("Unknown speed " + given.dump());
        config.add_speed(*match);
    }
    for (const auto &given : *roles) {
        const auto match = std::ranges::find_if(kRoles, [&](EthRole role) { return given == role_word(role); });
        if (match == kRoles.end()) return refused("Unknown role " + given.dump());
        config.add_role(*match);
    }
    // An empty array passes both loops unchanged and is refused only here.
    if (config.speeds.empty()) return refused("\"speeds\" names no speed");
    if (config.roles.empty()) return refused("\"roles\" names no role");
    config.aneg = aneg != body.end() && aneg->get<bool>();
    return config;
}

}  // namespace ov_client::serve
