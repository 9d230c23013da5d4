// Splits a response over as many packets as its records need, keeping the
// records of one instance together so every packet can be used on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {

// The answers about one thing and the additional records that complete them.
struct RecordGroup {
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> additionals;
};

// Response packets (authoritative), each echoing `questions` and at most
// `max_size` bytes; a group too large for that alone gets a packet of up to
// 9000 bytes, and is left out if even that is too small.
std::vector<std::vector<std::uint8_t>> pack_response(std::uint16_t id, const std::vector<Question> &questions,
                                                     const std::vector<RecordGroup> &groups, std::size_t max_size);

}  // namespace ov_mdns
