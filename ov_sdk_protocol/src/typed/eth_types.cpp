// Conversions between the wire's numbers (interface type, link state,
// link-mode bit set) and the typed interface status and Ethernet config.
#include <array>
#include <expected>
#include <string>

#include "ov_sdk_protocol/types.hpp"

namespace ov_sdk_protocol {

namespace {

// One speed bit and the typed speed it stands for in either duplex, in the
// order decoding prefers them (lowest speed first).
struct SpeedBit {
    // The speed's own link-mode bit; the duplex comes from the separate pair of duplex bits.
    std::uint32_t bit;
    EthLinkSpeed full;
    EthLinkSpeed half;
};

// Decoders walk this front to back, so eth_link_speed_try_from reports the lowest set speed while
// EthInterfaceConfig::try_from collects every set one.
constexpr std::array speed_bits{
    SpeedBit{link_mode::mbit10, EthLinkSpeed::Mbit10FullDuplex, EthLinkSpeed::Mbit10HalfDuplex},
    SpeedBit{link_mode::mbit100, EthLinkSpeed::Mbit100FullDuplex, EthLinkSpeed::Mbit100HalfDuplex},
    SpeedBit{link_mode::mbit1000, EthLinkSpeed::Mbit1000FullDuplex,
             EthLinkSpeed::Mbit1000HalfDuplex},
};

// Indexed by EthLinkSpeed.
constexpr std::array<std::uint32_t, 6> speed_link_mode{
    link_mode::mbit10 | link_mode::full_duplex,   link_mode::mbit10 | link_mode::half_duplex,
    link_mode::mbit100 | link_mode::full_duplex,  link_mode::mbit100 | link_mode::half_duplex,
    link_mode::mbit1000 | link_mode::full_duplex, link_mode::mbit1000 | link_mode::half_duplex,
};

// Indexed by EthRole.
constexpr std::array<std::uint32_t, 4> role_link_mode{link_mode::leader, link_mode::leader,
                                                      link_mode::follower, link_mode::follower};

constexpr const char *both_duplexes =
    "Unable to convert both full and half duplex at the same time";

// Duplex is one pair of bits for the whole set; true for full duplex.
std::expected<bool, Error> full_duplex(std::uint32_t m) {
    // Neither duplex bit set counts as half duplex: false comes back, not an error.
    const bool full = (m & link_mode::full_duplex) != 0;
    if (full && (m & link_mode::half_duplex) != 0) {
        return std::unexpected(Error::conversion(both_duplexes));
    }
    return full;
}

// The leader bit decides alone: a mode with both role bits reads as Leader, and one with neither
// reads as Follower.
EthRole role_of(std::uint32_t m) {
    return (m & link_mode::leader) != 0 ? EthRole::Leader : EthRole::Follower;
}

// Only down and up have typed values; any other wire number is a conversion error.
std::expected<EthLinkState, Error> link_state_try_from(std::uint32_t wire_state) {
    switch (wire_state) {
        case OV_ETH_LINK_DOWN:
            return EthLinkState::Down;
        case OV_ETH_LINK_UP:
            return EthLinkState::Up;
        default:
            return std::unexpected(
                Error::conversion("Failed to convert ov_eth_link_state_t to EthLinkState"));
    }
}

}  // namespace

// Gives the speed bit together with its duplex bit; at() throws std::out_of_range for a value past
// the six entries.
std::uint32_t link_mode_bits(EthLinkSpeed speed) {
    return speed_link_mode.at(static_cast<std::size_t>(speed));
}

// Gives a single role bit; at() throws std::out_of_range for a value past the four entries.
std::uint32_t link_mode_bits(EthRole role) {
    return role_link_mode.at(static_cast<std::size_t>(role));
}

// The duplex check runs first, so a mode with both duplex bits fails on that even with no speed
// bit set. Example: mbit100 | mbit1000 | full_duplex yields Mbit100FullDuplex, and the higher
// speed bit is ignored.
std::expected<EthLinkSpeed, Error> eth_link_speed_try_from(std::uint32_t link_mode) {
    const auto full = full_duplex(link_mode);
    if (!full) {
        return std::unexpected(full.error());
    }
    for (const SpeedBit &speed : speed_bits) {
        if ((link_mode & speed.bit) != 0) {
            return *full ? speed.full : speed.half;
        }
    }
    return std::unexpected(Error::conversion("Missing valid speed"));
}

// Only T1 and the reserved number are singled out; every other number, unknown ones included,
// decodes as InterfaceType::T without error.
std::expected<InterfaceType, Error> interface_type_try_from(std::uint32_t wire_type) {
    switch (wire_type) {
        case OV_INTERFACE_T1:
            return InterfaceType::T1;
        case _OV_INTERFACE_RESERVED_1:
            return std::unexpected(
                Error::conversion(std::string("Encountered unknown interface type ") +
                                  ov_interface_type_name(wire_type)));
        default:
            return InterfaceType::T;
    }
}

// Keeps every set speed, all with the one duplex, and adds each role whose bit is set. Example:
// mbit10 | mbit1000 | full_duplex | leader gives speeds Mbit10FullDuplex and Mbit1000FullDuplex,
// role Leader, aneg false. A mode with no speed bit still succeeds, with no speeds.
std::expected<EthInterfaceConfig, Error> EthInterfaceConfig::try_from(std::uint32_t link_mode) {
    const auto full = full_duplex(link_mode);
    if (!full) {
        return std::unexpected(full.error());
    }
    EthInterfaceConfig config;
    for (const SpeedBit &speed : speed_bits) {
        if ((link_mode & speed.bit) != 0) {
            config.add_speed(*full ? speed.full : speed.half);
        }
    }
    if ((link_mode & link_mode::leader) != 0) {
        config.add_role(EthRole::Leader);
    }
    if ((link_mode & link_mode::follower) != 0) {
        config.add_role(EthRole::Follower);
    }
    config.aneg = (link_mode & link_mode::aneg) != 0;
    return config;
}

// ORs the bits of every listed speed and role onto the aneg bit; a config whose speeds mix full
// and half duplex sets both duplex bits, which try_from then rejects.
std::uint32_t EthInterfaceConfig::into_link_mode() && {
    std::uint32_t bits = aneg ? link_mode::aneg : 0;
    for (EthLinkSpeed speed : speeds) {
        bits |= link_mode_bits(speed);
    }
    for (EthRole role : roles) {
        bits |= link_mode_bits(role);
    }
    return bits;
}

// The speed is decoded before the link state, and the first failure is the one returned; the role
// cannot fail.
std::expected<EthInterfaceStatus, Error> EthInterfaceStatus::try_from(
    const ov_eth_interface_status_t &s) {
    // The speed is required even while the link is down.
    const auto speed = eth_link_speed_try_from(s.link_mode);
    if (!speed) {
        return std::unexpected(speed.error());
    }
    const auto state = link_state_try_from(s.link_state);
    if (!state) {
        return std::unexpected(state.error());
    }
    return EthInterfaceStatus{*state, role_of(s.link_mode), *speed};
}

// The interface type is checked first, so a reserved type is reported even if the Ethernet fields
// would also fail.
std::expected<InterfaceStatus, Error> InterfaceStatus::try_from(
    const ov_eth_interface_status_t &s) {
    const auto type = interface_type_try_from(s.interface_type);
    if (!type) {
        return std::unexpected(type.error());
    }
    const auto eth = EthInterfaceStatus::try_from(s);
    if (!eth) {
        return std::unexpected(eth.error());
    }
    return InterfaceStatus{*type, eth->link_state, eth->role, eth->speed};
}

}  // namespace ov_sdk_protocol
