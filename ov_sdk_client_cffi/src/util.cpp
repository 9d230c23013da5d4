// Copying result texts into caller buffers, all or nothing.
#include "util.hpp"

#include <cstring>

namespace ov_api {

ov_api_status_t string_into_buffer(std::string text, char *buffer, std::size_t buffer_size) {
    if (text.find('\0') != std::string::npos) return OV_API_STATUS_INVALID_STRING;
    const std::size_t needed = text.size() + 1;
    if (needed > buffer_size) return OV_API_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.c_str(), needed);
    return OV_API_STATUS_SUCCESS;
}

}  // namespace ov_api
