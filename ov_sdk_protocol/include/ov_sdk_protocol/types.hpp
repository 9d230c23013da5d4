// Typed forms of the values the wire carries as numbers: interface type, link
// state, speed with duplex, role, the Ethernet configuration set with its
// exact 16-bit link-mode packing, the interface status and TC10 values.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "ov_protocol.h"
#include "ov_sdk_protocol/catalogue.hpp"
#include "ov_sdk_protocol/error.hpp"

namespace ov_sdk_protocol {

enum class InterfaceType : std::uint8_t { T1, T };
enum class EthLinkState : std::uint8_t { Up, Down };

enum class EthLinkSpeed : std::uint8_t {
    Mbit10FullDuplex,
    Mbit10HalfDuplex,
    Mbit100FullDuplex,
    Mbit100HalfDuplex,
    Mbit1000FullDuplex,
    Mbit1000HalfDuplex,
};

enum class EthRole : std::uint8_t { Leader, LeaderPreferred, Follower, FollowerPreferred };

// The bits one speed (with its duplex) or one role sets in a link-mode set.
std::uint32_t link_mode_bits(EthLinkSpeed speed);
std::uint32_t link_mode_bits(EthRole role);

// A set of speeds, roles and the auto-negotiation flag. Lists keep insertion
// order and duplicates; packing into a bit set loses both.
struct EthInterfaceConfig {
    std::vector<EthLinkSpeed> speeds;
    std::vector<EthRole> roles;
    bool aneg = false;

    void add_speed(EthLinkSpeed speed) { speeds.push_back(speed); }
    void add_role(EthRole role) { roles.push_back(role); }

    static std::expected<EthInterfaceConfig, Error> try_from(std::uint32_t link_mode);
    // Consumes the config, as sending one does.
    std::uint32_t into_link_mode() &&;

    bool operator==(const EthInterfaceConfig &) const = default;
};

std::expected<EthLinkSpeed, Error> eth_link_speed_try_from(std::uint32_t link_mode);
std::expected<InterfaceType, Error> interface_type_try_from(std::uint32_t wire_type);

struct EthInterfaceStatus {
    EthLinkState link_state;
    EthRole role;  // Leader or Follower only
    EthLinkSpeed speed;

    static std::expected<EthInterfaceStatus, Error> try_from(const ov_eth_interface_status_t &s);
    bool operator==(const EthInterfaceStatus &) const = default;
};

struct InterfaceStatus {
    InterfaceType interface_type;
    EthLinkState link_state;
    EthRole role;  // Leader or Follower only
    EthLinkSpeed speed;

    static std::expected<InterfaceStatus, Error> try_from(const ov_eth_interface_status_t &s);
    bool operator==(const InterfaceStatus &) const = default;
};

// On the wire a command is sent XOR 1: Wake as 1, Sleep as 0.
enum class Tc10Command : std::uint8_t { Wake, Sleep };

// The received state byte, passed through unchanged (values above 3 included).
struct Tc10State {
    static constexpr std::uint8_t Normal = 0;
    static constexpr std::uint8_t Sleep = 1;
    static constexpr std::uint8_t SleepFailed = 2;
    static constexpr std::uint8_t SleepAborted = 3;

    std::uint8_t value = Normal;
    bool operator==(const Tc10State &) const = default;
};

}  // namespace ov_sdk_protocol
