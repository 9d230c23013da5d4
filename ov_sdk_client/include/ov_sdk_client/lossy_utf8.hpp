// Bytes that ought to be UTF-8 as text: every ill-formed part replaced by
// U+FFFD, for values that must be text and for showing raw bytes in a message.
#pragma once

#include <string>
#include <string_view>

namespace ov_sdk_client {

std::string lossy_utf8(std::string_view bytes);

}  // namespace ov_sdk_client
