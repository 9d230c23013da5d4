// Text results across the C boundary: copied whole into the caller's buffer,
// or not at all.
#pragma once

#include <cstddef>
#include <string>

#include "ov_api.h"

namespace ov_api {

// 0 when the text and its NUL fit and were copied; 208 when the text holds a
// NUL; 201 when the buffer is too small. Nothing is written unless 0.
ov_api_status_t string_into_buffer(std::string text, char *buffer, std::size_t buffer_size);

}  // namespace ov_api
