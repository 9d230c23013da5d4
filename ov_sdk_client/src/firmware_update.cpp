// Firmware update: the image goes to the device stop-and-wait in chunks of
// the size the device asks for, under the connection lock and a 5 s timeout
// for every single read and write, then the device is asked to finalize.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "firmware_file.hpp"
#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/util.hpp"
#include "update_claim.hpp"

namespace ov_sdk_client {
namespace {

namespace p = ov_sdk_protocol;

constexpr Duration kUpdateTimeout{5, 0};
// Chunk indices are 16 bits wide.
constexpr std::uint64_t kMaxChunks = 0x1'0000;

// Sends one packed request of the update and reads its answer into the
// connection buffer.
std::expected<void, Error> round_trip(ConnectionInfo &info, p::PackResult frame, Operation step) {
    if (!frame) return std::unexpected(client_error(info, std::move(frame.error())));
    return ov_sdk_client::round_trip(info, *frame, step);
}

}  // namespace

std::expected<void, Error> Device::update_firmware_from_path(std::string_view path,
                                                             FirmwareUpdateCallbacks &callbacks,
                                                             const CancelToken *cancel) const {
    auto image = detail::read_firmware_file(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return update_firmware_from_blob(image->view(), callbacks, cancel);
}

std::expected<void, Error> Device::update_firmware_from_blob(std::span<const std::uint8_t> image,
                                                             FirmwareUpdateCallbacks &callbacks,
                                                             const CancelToken *cancel) const {
    const Error cancelled_error{Error::Kind::Cancelled, {}};
    if (cancelled(cancel)) return std::unexpected(cancelled_error);
    auto guard = connection_->lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    ConnectionInfo &info = **guard;
    // The connection may be opened again before the update starts, and only
    // then (a new connection would not be in the update): what an earlier
    // request left behind, or a device restarted since, costs nothing here.
    // However soon after the last answer, the stream is looked at first.
    info.answered_at = {};
    if (auto ready = prepare_request(info, Operation::FirmwareUpdateStart); !ready) return ready;
    // Taken under the connection lock, so a second update on this connection
    // waits for the first as before; one on another connection to the same
    // device fails instead of interleaving its chunks with this one's.
    const auto claim = detail::UpdateClaim::take(ean_, serial_number_);
    if (!claim)
        return std::unexpected(Error{
            Error::Kind::ApiError,
            fmt::format("A firmware update of device {} with serial number {} is already running on "
                        "another connection",
                        format_ean(ean_), format_serial_number(serial_number_))});
    const std::uint32_t version = info.protocol_version;
    // Declared after the lock, so the connection's own timeouts are back
    // before the lock is released, on every path.
    auto timeouts = TcpStreamWithTemporaryTcpTimeoutOverride::create(info.stream, kUpdateTimeout);
    if (!timeouts) return std::unexpected(std::move(timeouts.error()));
    // Chunks take the buffer's whole room.
    const p::Buffer buffer = info.buffer.grow();

    if (auto done = round_trip(info, p::pack_firmware_update_start(version, buffer, image.size()),
                                Operation::FirmwareUpdateStart); !done)
        return done;
    const auto chunk_size = p::unpack_firmware_update_start(version, buffer);
    if (!chunk_size) return std::unexpected(client_error(info, chunk_size.error()));
    if (*chunk_size == 0)
        return std::unexpected(
            Error{Error::Kind::ApiError, "Device is requesting a chunk size of 0, which doesn't work"});
    // Found out before the first chunk rather than after 65 536 of them. As
    // with a chunk size of 0, nothing has been sent that finalize could
    // install; the device's next start request begins anew.
    const std::uint64_t chunks = (image.size() + *chunk_size - 1) / *chunk_size;
    if (chunks > kMaxChunks)
        return std::unexpected(Error{
            Error::Kind::ApiError,
            fmt::format("Image needs {} chunks of {} bytes, more than the device can number", chunks,
                        *chunk_size)});

    callbacks.update_started(image.size());
    std::uint64_t sent = 0;
    for (std::size_t index = 0; sent < image.size(); ++index) {
        // Between chunks, and never on to finalize.
        if (cancelled(cancel)) return std::unexpected(cancelled_error);
        const auto chunk = image.subspan(sent, std::min<std::uint64_t>(image.size() - sent, *chunk_size));
        if (auto done = round_trip(info, p::pack_firmware_update_send_chunk(version, buffer, index, chunk),
                                    Operation::FirmwareUpdateSendChunk);
            !done)
            return done;
        if (!p::unpack_firmware_update_send_chunk(version, buffer)) break;
        sent += chunk.size();
        callbacks.update_progress(sent);
    }

    // A refused chunk ends the transfer. Finalize still goes out, so the
    // device leaves update mode, but an image that was not sent whole is a
    // failed update whatever the device answers.
    const bool sent_whole = sent == image.size();
    callbacks.start_finalizing();
    if (auto done = round_trip(info, p::pack_firmware_update_finalize(version, buffer),
                                Operation::FirmwareUpdateFinalize); !done) return done;
    auto status = p::unpack_firmware_update_finalize(version, buffer);
    if (!status) {
        Error error = client_error(info, std::move(status.error()));
        callbacks.update_finished(FirmwareUpdateResult::TransferFailed);
        return std::unexpected(std::move(error));
    }
    if (!sent_whole) {
        callbacks.update_finished(FirmwareUpdateResult::TransferFailed);
        return std::unexpected(Error{Error::Kind::RemoteOperationFailed, {}});
    }
    if (status->kind == p::ServiceStatus::Kind::Success) {
        callbacks.update_finished(FirmwareUpdateResult::Success);
        return {};
    }
    callbacks.update_finished(FirmwareUpdateResult::UnknownError);
    return std::unexpected(Error{Error::Kind::RemoteOperationFailed, {}});
}

}  // namespace ov_sdk_client
