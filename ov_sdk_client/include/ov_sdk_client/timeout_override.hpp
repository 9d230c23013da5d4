// A timeout set on a stream for one stretch of work, the earlier one put
// back after it.
#pragma once

#include <expected>
#include <optional>

#include "ov_sdk_client/duration.hpp"
#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client {

// Sets both timeouts for its lifetime, then restores both to the earlier
// read timeout (errors ignored on restore).
class TcpStreamWithTemporaryTcpTimeoutOverride {
public:
    static std::expected<TcpStreamWithTemporaryTcpTimeoutOverride, Error> create(
        TcpStream &stream, std::optional<Duration> timeout);
    TcpStreamWithTemporaryTcpTimeoutOverride(TcpStreamWithTemporaryTcpTimeoutOverride &&other) noexcept;
    TcpStreamWithTemporaryTcpTimeoutOverride(const TcpStreamWithTemporaryTcpTimeoutOverride &) =
        delete;
    ~TcpStreamWithTemporaryTcpTimeoutOverride();

private:
    TcpStreamWithTemporaryTcpTimeoutOverride(TcpStream &stream, std::optional<Duration> saved)
        : stream_(&stream), saved_timeout_(saved) {}
    TcpStream *stream_;
    std::optional<Duration> saved_timeout_;
};

}  // namespace ov_sdk_client
