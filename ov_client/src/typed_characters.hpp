// Typed bytes as the line editor's characters and back without loss: every
// byte outside well-formed UTF-8 becomes a stand-in character of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov_client {

struct TypedCharacter {
    wchar_t character;
    std::size_t bytes;  // how many of the input bytes it took
};

// The first character of `bytes`. Nothing when `bytes` is empty or holds
// only the start of a sequence and more may come (`at_end` false).
std::optional<TypedCharacter> decode_typed(std::string_view bytes, bool at_end);

// All of `bytes`, as the editor would have taken them one by one.
std::wstring decode_typed_all(std::string_view bytes);

// The exact bytes the characters were decoded from.
std::string encode_typed(std::wstring_view characters);

}  // namespace ov_client
