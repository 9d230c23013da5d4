// The property every message the parser accepts must keep: written again,
// with and without compression, it parses back to the same message. Shared
// by the fuzz target and the replay of its corpus.
#pragma once

#include <cstdint>
#include <span>

namespace ov_mdns_test {

// False when the property breaks (a parser or builder fault).
bool dns_round_trip_holds(std::span<const std::uint8_t> packet);

}  // namespace ov_mdns_test
