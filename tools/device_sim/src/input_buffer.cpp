// Growing the input only as far as a frame begun needs, and moving only the
// unfinished tail of a read.
#include "input_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace ov_device_sim {
namespace {

// Holds a firmware chunk of the usual sizes, or many small requests, in one
// read; a connection that sends bigger frames gets more.
constexpr std::size_t kInitialInput = 16384;

}  // namespace

void InputBuffer::consume(std::size_t count) {
    begin_ += count;
    if (begin_ == end_) {
        begin_ = 0;
        end_ = 0;
    }
}

std::span<std::uint8_t> InputBuffer::room() {
    const std::size_t held = size();
    std::size_t wanted = std::max(kInitialInput, held + 1);
    if (held >= kHeaderSize) {
        wanted = std::max(wanted, kHeaderSize + announced_length(pending()));
    }
    wanted = std::min(wanted, kInputLimit);
    if (capacity_ < wanted) {
        const std::size_t grown = std::min(kInputLimit, std::max(wanted, capacity_ * 2));
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        if (held > 0) {
            std::memcpy(data.get(), data_.get() + begin_, held);
        }
        data_ = std::move(data);
        capacity_ = grown;
        begin_ = 0;
        end_ = held;
    } else if (begin_ > 0) {
        // Only the unfinished tail of a read is left here: moving it is
        // cheap, and the next read gets the whole buffer.
        std::memmove(data_.get(), data_.get() + begin_, held);
        begin_ = 0;
        end_ = held;
    }
    return {data_.get() + end_, capacity_ - end_};
}

}  // namespace ov_device_sim
