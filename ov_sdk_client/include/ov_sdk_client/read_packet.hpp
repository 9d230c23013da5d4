// One frame read whole from a stream.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "ov_sdk_client/error.hpp"
#include "ov_sdk_client/tcp_stream.hpp"

namespace ov_sdk_client {

// Reads one frame: 4-byte header, then the payload it announces, all within
// the stream's read timeout (a deadline across the reads, so a device that
// dribbles its answer cannot hold a request beyond it).
// TcpStreamReadError "Failed to read packet header" / "Failed to read
// remaining payload". A payload longer than the buffer can hold is drained
// from the socket and reported as "Failed to read remaining payload", so the
// connection stays in step with the device. On failure the bytes already
// read go back to the stream, so the frame can still be read whole later.
std::expected<void, Error> read_packet(TcpStream &stream, std::span<std::uint8_t> buffer);

}  // namespace ov_sdk_client
