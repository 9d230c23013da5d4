// The bytes a connection has received and not yet served. Requests are
// served in place and the storage is reused, so a request costs no
// allocation and no shifting of the bytes behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "frame.hpp"

namespace ov_device_sim {

// Room for one whole request and a little of the next.
inline constexpr std::size_t kInputLimit = kHeaderSize + kMaxPayload + 4096;

class InputBuffer {
public:
    std::span<const std::uint8_t> pending() const { return {data_.get() + begin_, end_ - begin_}; }
    std::size_t size() const { return end_ - begin_; }
    void consume(std::size_t count);
    // Free space after the pending bytes, at most kInputLimit - size() long:
    // room for the rest of a frame begun, or for several small ones.
    std::span<std::uint8_t> room();
    void received(std::size_t count) { end_ += count; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace ov_device_sim
