// Results as ov_client has always printed them: the text a person reads.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "results.hpp"

namespace ov_client {

// Writes the result's lines: standard output, except the one notice of an
// interface that does not support an operation, on standard error. Throws
// std::system_error when a write fails.
void render_text(const Result &result);

// A text a device sent (name, nickname, version, revision) as it may reach a
// terminal or a log: every control character (C0, DEL and C1) is shown as an
// escape, \t, \n and \r by name and the others as \xHH with the code point,
// so a device can neither drive the terminal (titles, clipboard, cursor)
// nor forge lines. So are bytes that are not part of valid UTF-8. Printable
// text passes unchanged.
std::string terminal_text(std::string_view device_text);

}  // namespace ov_client
