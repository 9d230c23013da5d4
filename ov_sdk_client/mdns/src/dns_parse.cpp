// Parser of DNS messages from the network. Every read is bounds-checked and
// nothing is sized from a count in the packet, so a hostile packet costs at
// most work and memory in proportion to its length.
#include <cstddef>

#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {
namespace {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}

    std::size_t position() const { return pos_; }
    std::size_t size() const { return packet_.size(); }

    bool u8(std::uint8_t &out) {
        if (pos_ + 1 > packet_.size()) return false;
        out = packet_[pos_++];
        return true;
    }
    bool u16(std::uint16_t &out) {
        if (pos_ + 2 > packet_.size()) return false;
        out = static_cast<std::uint16_t>(packet_[pos_] << 8 | packet_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t &out) {
        std::uint16_t hi = 0, lo = 0;
        if (!u16(hi) || !u16(lo)) return false;
        out = static_cast<std::uint32_t>(hi) << 16 | lo;
        return true;
    }
    template <std::size_t N>
    bool bytes(std::array<std::uint8_t, N> &out) {
        if (pos_ + N > packet_.size()) return false;
        for (std::size_t i = 0; i < N; ++i) out[i] = packet_[pos_ + i];
        pos_ += N;
        return true;
    }
    bool skip(std::size_t length) {
        if (pos_ + length > packet_.size()) return false;
        pos_ += length;
        return true;
    }
    bool text(std::size_t length, std::string &out) {
        if (pos_ + length > packet_.size()) return false;
        out.assign(reinterpret_cast<const char *>(packet_.data() + pos_), length);
        pos_ += length;
        return true;
    }

    // A possibly compressed name starting here. A pointer must point before
    // the start of the labels it ends, so no name can loop back into itself.
    bool name(DnsName &out) {
        out.labels.clear();
        std::size_t cursor = pos_;
        std::size_t segment_start = pos_;
        std::size_t wire = 1;
        std::size_t hops = 0;
        bool jumped = false;
        for (;;) {
            if (cursor >= packet_.size()) return false;
            const std::uint8_t length = packet_[cursor];
            if ((length & 0xC0) == 0xC0) {
                if (cursor + 1 >= packet_.size()) return false;
                const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | packet_[cursor + 1];
                if (target >= segment_start || ++hops > kMaxCompressionHops) return false;
                if (!jumped) pos_ = cursor + 2;
                jumped = true;
                cursor = segment_start = target;
                continue;
            }
            if ((length & 0xC0) != 0) return false;
            if (length == 0) {
                if (!jumped) pos_ = cursor + 1;
                return true;
            }
            if (cursor + 1 + length > packet_.size()) return false;
            wire += length + 1u;
            if (wire > kMaxNameLength) return false;
            out.labels.emplace_back(reinterpret_cast<const char *>(packet_.data() + cursor + 1), length);
            cursor += 1u + length;
        }
    }

private:
    std::span<const std::uint8_t> packet_;
    std::size_t pos_ = 0;
};

bool read_question(Reader &in, Question &q) {
    std::uint16_t rclass = 0;
    if (!in.name(q.name) || !in.u16(q.type) || !in.u16(rclass)) return false;
    q.unicast_response = (rclass & kClassTopBit) != 0;
    q.rclass = rclass & ~kClassTopBit;
    return true;
}

// The next name and the type bitmap of RFC 4034 section 4.1.2: windows in
// ascending order, each of 1 to 32 bytes, all within the record data.
bool read_nsec(Reader &in, std::size_t end, NsecData &nsec) {
    if (!in.name(nsec.next) || in.position() > end) return false;
    int last_window = -1;
    while (in.position() < end) {
        std::uint8_t window = 0, length = 0;
        if (!in.u8(window) || !in.u8(length) || window <= last_window || length == 0 || length > 32 ||
            in.position() + length > end)
            return false;
        last_window = window;
        for (unsigned byte = 0; byte < length; ++byte) {
            std::uint8_t bits = 0;
            if (!in.u8(bits)) return false;
            for (unsigned bit = 0; bit < 8; ++bit)
                if ((bits & (0x80u >> bit)) != 0)
                    nsec.types.push_back(static_cast<std::uint16_t>(window << 8 | (byte * 8 + bit)));
        }
    }
    return true;
}

bool read_txt(Reader &in, std::size_t end, TxtData &txt) {
    while (in.position() < end) {
        std::uint8_t length = 0;
        std::string s;
        if (!in.u8(length) || in.position() + length > end || !in.text(length, s)) return false;
        txt.strings.push_back(std::move(s));
    }
    // No data and a single empty string both mean "no strings".
    if (txt.strings.size() == 1 && txt.strings[0].empty()) txt.strings.clear();
    return true;
}

// Record data of the types mDNS service discovery uses; other types are
// skipped. `end` is where the data must end exactly.
bool read_data(Reader &in, std::uint16_t type, std::size_t length, RecordData &data) {
    const std::size_t end = in.position() + length;
    if (end > in.size()) return false;
    switch (type) {
        case rr::kA: {
            AData a;
            if (length != a.address.size() || !in.bytes(a.address)) return false;
            data = a;
            return true;
        }
        case rr::kAaaa: {
            AaaaData a;
            if (length != a.address.size() || !in.bytes(a.address)) return false;
            data = a;
            return true;
        }
        case rr::kPtr: {
            PtrData ptr;
            if (!in.name(ptr.target) || in.position() != end) return false;
            data = std::move(ptr);
            return true;
        }
        case rr::kSrv: {
            SrvData srv;
            if (!in.u16(srv.priority) || !in.u16(srv.weight) || !in.u16(srv.port) || in.position() > end ||
                !in.name(srv.target) || in.position() != end)
                return false;
            data = std::move(srv);
            return true;
        }
        case rr::kTxt: {
            TxtData txt;
            if (!read_txt(in, end, txt)) return false;
            data = std::move(txt);
            return true;
        }
        case rr::kNsec: {
            // Peers write broken bitmaps (a window of no bytes before the
            // real one, say); the record only saves a wait, so one we cannot
            // read is skipped rather than costing the whole packet.
            NsecData nsec;
            Reader attempt = in;
            if (read_nsec(attempt, end, nsec) && attempt.position() == end) {
                in = attempt;
                data = std::move(nsec);
                return true;
            }
            data = OtherData{};
            return in.skip(length);
        }
        default: {
            data = OtherData{};
            return in.skip(length);
        }
    }
}

bool read_record(Reader &in, Section section, ResourceRecord &r) {
    std::uint16_t rclass = 0, length = 0;
    if (!in.name(r.name) || !in.u16(r.type) || !in.u16(rclass) || !in.u32(r.ttl) || !in.u16(length))
        return false;
    r.cache_flush = (rclass & kClassTopBit) != 0;
    r.rclass = rclass & ~kClassTopBit;
    r.section = section;
    return read_data(in, r.type, length, r.data);
}

}  // namespace

std::optional<Message> parse_message(std::span<const std::uint8_t> packet) {
    Reader in(packet);
    Message m;
    std::uint16_t counts[4] = {};
    if (!in.u16(m.id) || !in.u16(m.flags)) return std::nullopt;
    for (auto &count : counts)
        if (!in.u16(count)) return std::nullopt;
    for (std::uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        if (!read_question(in, q)) return std::nullopt;
        m.questions.push_back(std::move(q));
    }
    constexpr Section sections[] = {Section::Answer, Section::Authority, Section::Additional};
    for (int s = 0; s < 3; ++s) {
        for (std::uint16_t i = 0; i < counts[s + 1]; ++i) {
            ResourceRecord r;
            if (!read_record(in, sections[s], r)) return std::nullopt;
            m.records.push_back(std::move(r));
        }
    }
    return m;
}

}  // namespace ov_mdns
