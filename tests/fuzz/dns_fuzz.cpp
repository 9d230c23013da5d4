// libFuzzer entry: arbitrary bytes as a received mDNS packet. The parser must
// stay in bounds, and whatever it accepts must survive being written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dns_roundtrip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (!ov_mdns_test::dns_round_trip_holds(std::span<const std::uint8_t>(data, size))) std::abort();
    return 0;
}
