// Greedy packing of record groups into response packets.
#include "ov_mdns/response_packer.hpp"

#include <optional>

#include "ov_mdns/dns_builder.hpp"

namespace ov_mdns {
namespace {

// Builds one authoritative response that holds every question, then the answers of all groups,
// then their additionals, so the answers of later groups still come before any additional record.
// It returns nothing as soon as one item does not fit in limit, which lets the caller test whether
// a set of groups fits.
std::optional<std::vector<std::uint8_t>> build(std::uint16_t id, const std::vector<Question> &questions,
                                               const std::vector<const RecordGroup *> &groups, std::size_t limit) {
    MessageBuilder b(id, kFlagResponse | kFlagAuthoritative, true, limit);
    for (const auto &q : questions)
        if (!b.add_question(q)) return std::nullopt;
    // The record is taken by value so that its section can be set without changing the group's own
    // copy.
    auto add = [&](ResourceRecord r, Section section) {
        r.section = section;
        return b.add_record(r);
    };
    for (const auto *g : groups)
        for (const auto &r : g->answers)
            if (!add(r, Section::Answer)) return std::nullopt;
    for (const auto *g : groups)
        for (const auto &r : g->additionals)
            if (!add(r, Section::Additional)) return std::nullopt;
    return b.bytes();
}

}  // namespace

// Fills each packet greedily in group order. For example, if A and B fit together but A, B and C
// do not, A and B go out as one packet and C starts the next. No groups means no packets, not even
// one that carries only the questions.
std::vector<std::vector<std::uint8_t>> pack_response(std::uint16_t id, const std::vector<Question> &questions,
                                                     const std::vector<RecordGroup> &groups, std::size_t max_size) {
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<const RecordGroup *> current;
    for (const auto &g : groups) {
        current.push_back(&g);
        if (build(id, questions, current, max_size)) continue;
        current.pop_back();
        if (!current.empty())
            if (auto p = build(id, questions, current, max_size)) packets.push_back(std::move(*p));
        current.assign(1, &g);
        if (build(id, questions, current, max_size)) continue;
        // A group too large to fit alone is retried against kDefaultMaxSize and sent in a packet
        // of its own; if even that fails, the group is dropped.
        if (auto alone = build(id, questions, current, MessageBuilder::kDefaultMaxSize)) packets.push_back(*alone);
        current.clear();
    }
    if (!current.empty())
        if (auto p = build(id, questions, current, max_size)) packets.push_back(std::move(*p));
    return packets;
}

}  // namespace ov_mdns
