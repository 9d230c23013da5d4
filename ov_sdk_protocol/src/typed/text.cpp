// Decoding of the fixed 128-byte string buffers that received texts are
// parsed into.
#include <algorithm>
#include <expected>
#include <string>

#include "ov_protocol.h"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_sdk_protocol {

// Only the bytes before the first NUL are kept, so a NUL at index 0 yields an empty string; a
// buffer with no NUL in its 128 bytes fails, and the kept bytes must pass is_valid_utf8 before
// being copied.
Result<std::string> string_from_bytes(std::span<const std::uint8_t, 128> buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
    if (end == buffer.end()) {
        return std::unexpected(Error::text_error("Failed to decode utf-8 from bytes"));
    }
    const auto count = static_cast<std::size_t>(end - buffer.begin());
    if (!is_valid_utf8(buffer.data(), count)) {
        return std::unexpected(Error::text_error("Failed to convert cstring to native String"));
    }
    return std::string(reinterpret_cast<const char *>(buffer.data()), count);
}

}  // namespace ov_sdk_protocol
