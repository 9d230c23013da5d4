// The one road from a client result to a C status: the error kind's code on
// failure, otherwise whatever delivering the value to the caller returns;
// either failure is recorded as the thread's last error.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "ov_api.h"
#include "last_error.hpp"
#include "ov_sdk_client/error.hpp"
#include "util.hpp"

namespace ov_api {

ov_api_status_t status_of(ov_sdk_client::Error::Kind kind);

// `on_success` gets the value and returns the status; nothing of the
// caller's is touched on failure.
template <class T, class OnSuccess>
ov_api_status_t deliver(std::expected<T, ov_sdk_client::Error> result, OnSuccess &&on_success) {
    if (!result) return fail(result.error());
    if constexpr (std::is_void_v<T>) {
        return note(on_success());
    } else {
        return note(on_success(std::move(*result)));
    }
}

// For results the caller only needs to hear succeeded.
inline ov_api_status_t deliver(std::expected<void, ov_sdk_client::Error> result) {
    return deliver(std::move(result), [] { return OV_API_STATUS_SUCCESS; });
}

// One store into a caller's out parameter, of the value in its C form.
template <class T, class Out, class ToC = std::identity>
ov_api_status_t store(std::expected<T, ov_sdk_client::Error> result, Out *out, ToC to_c = {}) {
    return deliver(std::move(result), [&](T value) {
        *out = to_c(std::move(value));
        return OV_API_STATUS_SUCCESS;
    });
}

// A text result into the caller's buffer (may still be 201 or 208).
inline ov_api_status_t into_buffer(std::expected<std::string, ov_sdk_client::Error> result,
                                   char *buffer, std::size_t buffer_size) {
    return deliver(std::move(result), [&](std::string text) {
        return string_into_buffer(std::move(text), buffer, buffer_size);
    });
}

}  // namespace ov_api
