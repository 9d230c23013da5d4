// A firmware image file read whole: only a regular file whose size the start
// request can carry, opened by the bytes of its path and without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client::detail {

struct FirmwareImage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

// FileOpenError when the path cannot be opened; FileReadError when it names
// no regular file, one above 4294967295 bytes, or one that changes size while
// it is read. The texts show the path with invalid UTF-8 replaced.
std::expected<FirmwareImage, Error> read_firmware_file(std::string_view path);

}  // namespace ov_sdk_client::detail
