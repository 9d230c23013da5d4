// Writer of DNS messages. Compression points only at names already written,
// which is also all the parser accepts.
#include "ov_mdns/dns_builder.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace ov_mdns {
namespace {

constexpr std::size_t kHeaderSize = 12;
// The largest offset a 14-bit compression pointer can hold.
constexpr std::size_t kMaxPointerOffset = 0x3FFF;

// Wire form of labels [from, end). Compression matches it byte for byte, so
// every name is written with exactly the case it was given.
std::string suffix_key(const DnsName &name, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < name.labels.size(); ++i) {
        key.push_back(static_cast<char>(name.labels[i].size()));
        key += name.labels[i];
    }
    return key;
}

// Index into counts_: 0 is questions, 1 to 3 the record sections; records must come in
// non-decreasing stage.
int stage_of(Section s) {
    switch (s) {
        case Section::Answer: return 1;
        case Section::Authority: return 2;
        case Section::Additional: return 3;
    }
    return 3;
}

}  // namespace

// The four count fields, bytes 4 to 11, stay zero until set_count writes them.
MessageBuilder::MessageBuilder(std::uint16_t id, std::uint16_t flags, bool compress, std::size_t max_size)
    : out_(kHeaderSize, 0), compress_(compress), max_size_(max_size) {
    out_[0] = static_cast<std::uint8_t>(id >> 8);
    out_[1] = static_cast<std::uint8_t>(id);
    out_[2] = static_cast<std::uint8_t>(flags >> 8);
    out_[3] = static_cast<std::uint8_t>(flags);
}

void MessageBuilder::put16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
}

void MessageBuilder::put32(std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v >> 16));
    put16(static_cast<std::uint16_t>(v));
}

// Index 0 writes bytes 4 and 5, index 3 bytes 10 and 11.
void MessageBuilder::set_count(int index, std::uint16_t value) {
    counts_[index] = value;
    out_[4 + 2 * index] = static_cast<std::uint8_t>(value >> 8);
    out_[5 + 2 * index] = static_cast<std::uint8_t>(value);
}

// For each label position, looks for an identical suffix written earlier and, if found, ends the
// name with a pointer to it; otherwise it records this suffix's offset and writes the label.
// Example: with "_http._tcp.local" at offset 12, "x._http._tcp.local" is written as label x then
// pointer 0xC00C. With compressible false, suffixes are still recorded for later names, but no
// pointer is emitted. A name with no labels is the single zero byte.
bool MessageBuilder::write_name(const DnsName &name, bool compressible) {
    if (!name.valid()) return false;
    for (std::size_t i = 0; i < name.labels.size(); ++i) {
        if (compress_) {
            const std::string key = suffix_key(name, i);
            for (const auto &s : suffixes_) {
                if (compressible && s.key == key) {
                    put16(static_cast<std::uint16_t>(0xC000 | s.offset));
                    return true;
                }
            }
            // Suffixes past the pointer range are not recorded, since no pointer could reach them.
            if (out_.size() <= kMaxPointerOffset) suffixes_.push_back({key, out_.size()});
        }
        out_.push_back(static_cast<std::uint8_t>(name.labels[i].size()));
        out_.insert(out_.end(), name.labels[i].begin(), name.labels[i].end());
    }
    out_.push_back(0);
    return true;
}

// Each data kind must match r.type; a mismatch fails so add_record undoes the record.
bool MessageBuilder::write_data(const ResourceRecord &r) {
    return std::visit(
        [&](const auto &d) -> bool {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, PtrData>) {
                return r.type == rr::kPtr && write_name(d.target);
            } else if constexpr (std::is_same_v<T, SrvData>) {
                if (r.type != rr::kSrv) return false;
                put16(d.priority);
                put16(d.weight);
                put16(d.port);
                return write_name(d.target);
            } else if constexpr (std::is_same_v<T, TxtData>) {
                if (r.type != rr::kTxt) return false;
                for (const auto &s : d.strings) {
                    // A longer string would not fit its one-byte length prefix.
                    if (s.size() > 255) return false;
                    out_.push_back(static_cast<std::uint8_t>(s.size()));
                    out_.insert(out_.end(), s.begin(), s.end());
                }
                // An empty TXT record still holds one empty string.
                if (d.strings.empty()) out_.push_back(0);
                return true;
            } else if constexpr (std::is_same_v<T, AData>) {
                if (r.type != rr::kA) return false;
                out_.insert(out_.end(), d.address.begin(), d.address.end());
                return true;
            } else if constexpr (std::is_same_v<T, AaaaData>) {
                if (r.type != rr::kAaaa) return false;
                out_.insert(out_.end(), d.address.begin(), d.address.end());
                return true;
            } else if constexpr (std::is_same_v<T, NsecData>) {
                // RFC 6762 section 18.14: the next name is never compressed.
                if (r.type != rr::kNsec || !write_name(d.next, false)) return false;
                write_type_bitmap(d.types);
                return true;
            } else {
                return false;
            }
        },
        r.data);
}

// One block per window of 256 types that holds any, as long as its last
// non-zero byte (RFC 4034 section 4.1.2).
void MessageBuilder::write_type_bitmap(const std::vector<std::uint16_t> &types) {
    std::vector<std::uint16_t> sorted = types;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
        const unsigned window = sorted[i] >> 8;
        std::array<std::uint8_t, 32> bits{};
        std::size_t used = 0;
        for (; i < sorted.size() && (sorted[i] >> 8) == window; ++i) {
            const unsigned low = sorted[i] & 0xFFu;
            bits[low / 8] |= static_cast<std::uint8_t>(0x80u >> (low % 8));
            used = low / 8 + 1;
        }
        out_.push_back(static_cast<std::uint8_t>(window));
        out_.push_back(static_cast<std::uint8_t>(used));
        out_.insert(out_.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

// Over max_size, the bytes and the suffixes added since the marks are dropped, so no later name
// can point into discarded bytes.
bool MessageBuilder::commit(std::size_t mark, std::size_t suffixes_mark) {
    if (out_.size() <= max_size_) return true;
    out_.resize(mark);
    suffixes_.resize(suffixes_mark);
    return false;
}

// Questions are accepted only before any record has been added.
bool MessageBuilder::add_question(const Question &q) {
    if (stage_ != 0 || counts_[0] == 0xFFFF) return false;
    const std::size_t mark = out_.size(), suffixes_mark = suffixes_.size();
    if (!write_name(q.name)) {
        out_.resize(mark);
        suffixes_.resize(suffixes_mark);
        return false;
    }
    put16(q.type);
    put16(static_cast<std::uint16_t>(q.rclass | (q.unicast_response ? kClassTopBit : 0)));
    if (!commit(mark, suffixes_mark)) return false;
    set_count(0, static_cast<std::uint16_t>(counts_[0] + 1));
    return true;
}

// The record data length is written as 0 and patched once the data is written; any failure
// restores the bytes and suffixes from before the call.
bool MessageBuilder::add_record(const ResourceRecord &r) {
    const int stage = stage_of(r.section);
    if (stage < stage_ || counts_[stage] == 0xFFFF) return false;
    const std::size_t mark = out_.size(), suffixes_mark = suffixes_.size();
    auto undo = [&] {
        out_.resize(mark);
        suffixes_.resize(suffixes_mark);
        return false;
    };
    if (!write_name(r.name)) return undo();
    put16(r.type);
    put16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? kClassTopBit : 0)));
    put32(r.ttl);
    const std::size_t length_at = out_.size();
    put16(0);
    if (!write_data(r)) return undo();
    const std::size_t length = out_.size() - length_at - 2;
    if (length > 0xFFFF) return undo();
    out_[length_at] = static_cast<std::uint8_t>(length >> 8);
    out_[length_at + 1] = static_cast<std::uint8_t>(length);
    if (!commit(mark, suffixes_mark)) return false;
    // The stage advances only when the record is kept.
    stage_ = stage;
    set_count(stage, static_cast<std::uint16_t>(counts_[stage] + 1));
    return true;
}

}  // namespace ov_mdns
