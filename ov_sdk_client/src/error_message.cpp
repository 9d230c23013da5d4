// The sentence a person is shown for a client error: the command line prints
// it after "An error occurred: ", and the C interface hands it out as the
// cause of a failed call.
#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "ov_sdk_client/error.hpp"

namespace ov_sdk_client {
namespace {

// Indexed by the error kind; "{}" takes the error's text.
constexpr std::array<const char *, 18> kMessages{{
    "Internal error {}",
    "Encountered API not implemented on device",
    "Encountered a device with incompatible firmware (device firmware is newer than this tool)",
    "Failed to connect to devices",
    "Failed mDNS service discovery with error: {}",
    "",
    "Failed to open file with error message: {}",
    "Failed to read file with error message: {}",
    "A network error occurred",
    "Function not implemented fully yet",
    "Failed operation on device",
    "Failed operation on device, not permitted",
    "Failed operation, not supported by this device",
    "Failed operation on device, not supported by this interface",
    "Failed to write to a TCP stream with error: {}",
    "Failed to read from a TCP stream with error: {}",
    // Kept letter for letter, words missing and misspelt as users know it.
    "A text encoding occerred: {}",
    "Interrupted",
}};
static_assert(kMessages.size() == static_cast<std::size_t>(Error::Kind::Cancelled) + 1,
              "one message per client error kind");

}  // namespace

std::string error_message(const Error &error) {
    return fmt::format(fmt::runtime(kMessages[static_cast<std::size_t>(error.kind)]), error.text);
}

}  // namespace ov_sdk_client
