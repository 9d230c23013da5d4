// Incoming C strings (nicknames, paths) as text: the bytes up to the NUL,
// read as UTF-8 with every ill-formed part replaced by U+FFFD.
#pragma once

#include <string>

namespace ov_api {

std::string text_from_c(const char *bytes);

}  // namespace ov_api
