// The one limit the client puts on a nickname before sending it: the length
// a device's answer may later carry back.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client::detail {

// Texts read from a device hold at most 127 bytes, so a longer nickname would
// be stored but could never be read back, and would break every later read.
inline constexpr std::size_t kMaxNicknameBytes = 127;

inline std::expected<void, Error> readable_nickname(std::string_view nickname) {
    if (nickname.size() <= kMaxNicknameBytes) return {};
    return std::unexpected(Error{Error::Kind::Utf8Error, "Nickname is longer than 127 bytes"});
}

}  // namespace ov_sdk_client::detail
