// Speed and role bit tables. Their row order is the order in which a C
// configuration's bits are added to the client's configuration.
#include "eth_bits.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov_api {
namespace {

using ov_sdk_protocol::EthLinkSpeed;
using ov_sdk_protocol::EthRole;

// A row pairs a library value with its C bit; the tables are searched linearly in both directions.
template <class Value>
struct BitRow {
    Value value;
    std::uint32_t bit;
};

// Row order sets the order in which from_c calls add_speed: the half-duplex speeds first, then the
// full-duplex ones.
constexpr BitRow<EthLinkSpeed> kSpeedBits[] = {
    {EthLinkSpeed::Mbit10HalfDuplex, OV_ETH_SPEED_10M_HALF},
    {EthLinkSpeed::Mbit100HalfDuplex, OV_ETH_SPEED_100M_HALF},
    {EthLinkSpeed::Mbit1000HalfDuplex, OV_ETH_SPEED_1000M_HALF},
    {EthLinkSpeed::Mbit10FullDuplex, OV_ETH_SPEED_10M_FULL},
    {EthLinkSpeed::Mbit100FullDuplex, OV_ETH_SPEED_100M_FULL},
    {EthLinkSpeed::Mbit1000FullDuplex, OV_ETH_SPEED_1000M_FULL},
};

constexpr BitRow<EthRole> kRoleBits[] = {
    {EthRole::Leader, OV_ETH_ROLE_LEADER},
    {EthRole::LeaderPreferred, OV_ETH_ROLE_LEADER_PREFERRED},
    {EthRole::Follower, OV_ETH_ROLE_FOLLOWER},
    {EthRole::FollowerPreferred, OV_ETH_ROLE_FOLLOWER_PREFERRED},
};

template <class Value, std::size_t N>
std::uint32_t bit_of(const BitRow<Value> (&table)[N], Value value) {
    // The first matching row wins. A value with no row gives 0, so an unknown speed or role reads
    // as no bit set.
    for (const auto &row : table)
        if (row.value == value) return row.bit;
    return 0;
}

template <class Value, std::size_t N>
std::uint32_t bits_of(const BitRow<Value> (&table)[N], const std::vector<Value> &values) {
    std::uint32_t bits = 0;
    // Bits are ORed, so duplicate values collapse. For example, speeds {100M full, 10M half, 100M
    // full} give OV_ETH_SPEED_100M_FULL | OV_ETH_SPEED_10M_HALF.
    for (Value value : values) bits |= bit_of(table, value);
    return bits;
}

template <class Value, std::size_t N, class Add>
void add_each(const BitRow<Value> (&table)[N], std::uint32_t bits, Add &&add) {
    // Walks the table rather than the bits, so bits with no row are skipped and the values come
    // out in table order.
    for (const auto &row : table)
        if (bits & row.bit) add(row.value);
}

}  // namespace

ov_eth_interface_config_t to_c(const ov_sdk_protocol::EthInterfaceConfig &config) {
    return {bits_of(kSpeedBits, config.speeds), bits_of(kRoleBits, config.roles), config.aneg};
}

ov_sdk_protocol::EthInterfaceConfig from_c(const ov_eth_interface_config_t &c_config) {
    ov_sdk_protocol::EthInterfaceConfig config;
    add_each(kSpeedBits, c_config.speeds, [&](EthLinkSpeed speed) { config.add_speed(speed); });
    add_each(kRoleBits, c_config.roles, [&](EthRole role) { config.add_role(role); });
    config.aneg = c_config.autoneg;
    return config;
}

void fill(ov_interface_status_t &record, const ov_sdk_protocol::InterfaceStatus &status) {
    using ov_sdk_protocol::EthLinkState;
    using ov_sdk_protocol::InterfaceType;
    record.struct_size = sizeof(ov_interface_status_t);
    // Any interface type other than T becomes T1, and below any link state other than Up becomes
    // down.
    record.interface_type =
        status.interface_type == InterfaceType::T ? OV_INTERFACE_TYPE_T : OV_INTERFACE_TYPE_T1;
    // A single speed or role maps to its one bit, or to 0 if it has no row.
    record.speed = bit_of(kSpeedBits, status.speed);
    record.role = bit_of(kRoleBits, status.role);
    record.link_state =
        status.link_state == EthLinkState::Up ? OV_ETH_LINK_STATE_UP : OV_ETH_LINK_STATE_DOWN;
}

}  // namespace ov_api
