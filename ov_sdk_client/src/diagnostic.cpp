// Diagnostic lines on standard output, written with C stdio so that a full
// or closed output costs the host nothing: no exception, no signal.
#include "diagnostic.hpp"

#include <cstdio>

namespace ov_sdk_client::detail {

void write_diagnostic(std::string_view line) noexcept {
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

}  // namespace ov_sdk_client::detail
