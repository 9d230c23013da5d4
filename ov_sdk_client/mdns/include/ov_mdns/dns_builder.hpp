// Writer of DNS queries and responses, with optional name compression and a
// size limit so that large answers can be split over several packets.
// Part of the DNS codec: builds with C++20 (the fuzz build).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ov_mdns/dns_message.hpp"

namespace ov_mdns {

class MessageBuilder {
public:
    // 9000 bytes: the largest mDNS message a receiver must accept.
    static constexpr std::size_t kDefaultMaxSize = 9000;

    MessageBuilder(std::uint16_t id, std::uint16_t flags, bool compress = true,
                   std::size_t max_size = kDefaultMaxSize);

    // Questions first, then records in section order. Each call returns
    // false and leaves the message unchanged when the item is out of order,
    // holds an invalid name, data that does not fit its type, or would
    // overflow the size limit.
    bool add_question(const Question &q);
    bool add_record(const ResourceRecord &r);

    const std::vector<std::uint8_t> &bytes() const { return out_; }

private:
    struct Suffix {
        std::string key;  // wire form of the labels
        std::size_t offset;
    };
    // `compressible` false: written in full, though later names may point into it.
    bool write_name(const DnsName &name, bool compressible = true);
    bool write_data(const ResourceRecord &r);
    void write_type_bitmap(const std::vector<std::uint16_t> &types);
    void put16(std::uint16_t v);
    void put32(std::uint32_t v);
    void set_count(int index, std::uint16_t value);
    bool commit(std::size_t mark, std::size_t suffixes_mark);

    std::vector<std::uint8_t> out_;
    std::vector<Suffix> suffixes_;
    std::uint16_t counts_[4] = {};
    int stage_ = 0;  // 0 questions, 1 answers, 2 authority, 3 additional
    bool compress_;
    std::size_t max_size_;
};

}  // namespace ov_mdns
