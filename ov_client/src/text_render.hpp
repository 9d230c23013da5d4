// Results as ov_client has always printed them: the text a person reads.
#pragma once

#include <cstdio>

#include "results.hpp"

namespace ov_client {

// Writes the result's lines: standard output, except the one notice of an
// interface that does not support an operation, on standard error. Throws
// std::system_error when a write fails.
void render_text(const Result &result);

}  // namespace ov_client
