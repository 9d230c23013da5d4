// What reading one input line of the interactive session gives: the line's
// bytes exactly as typed, or why there is none.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace ov_client {

// Longest accepted line, without its line end.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

enum class ReadEnd {
    Interrupted,  // Ctrl-C
    EndOfInput,
    TooLong,  // the line was dropped; reading goes on with the next one
    Failed,
};

struct ReadFailure {
    ReadEnd end;
    std::string details;  // for Failed: the system's reason
};

// Without the line end ("\n", or "\r\n" on plain input).
using LineRead = std::expected<std::string, ReadFailure>;

}  // namespace ov_client
