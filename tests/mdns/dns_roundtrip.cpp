// Parse, rebuild, parse again, compare. Records of types the codec does not
// interpret carry no data and are left out of the comparison.
#include "dns_roundtrip.hpp"

#include <cstddef>
#include <limits>
#include <variant>

#include "ov_mdns/dns_builder.hpp"

namespace ov_mdns_test {

bool dns_round_trip_holds(std::span<const std::uint8_t> packet) {
    auto parsed = ov_mdns::parse_message(packet);
    if (!parsed) return true;
    ov_mdns::Message expected = *parsed;
    std::erase_if(expected.records,
                  [](const ov_mdns::ResourceRecord &r) { return std::holds_alternative<ov_mdns::OtherData>(r.data); });
    for (bool compress : {false, true}) {
        ov_mdns::MessageBuilder b(expected.id, expected.flags, compress, std::numeric_limits<std::size_t>::max());
        for (const auto &q : expected.questions)
            if (!b.add_question(q)) return false;
        for (const auto &r : expected.records)
            if (!b.add_record(r)) return false;
        const auto again = ov_mdns::parse_message(b.bytes());
        if (!again || !(*again == expected)) return false;
    }
    return true;
}

}  // namespace ov_mdns_test
