// The few lines the client library writes to standard output itself. It
// lives inside other people's programs, so a failed write is ignored.
#pragma once

#include <string_view>

namespace ov_sdk_client::detail {

// One line (text including its line end), written and flushed at once.
void write_diagnostic(std::string_view line) noexcept;

}  // namespace ov_sdk_client::detail
