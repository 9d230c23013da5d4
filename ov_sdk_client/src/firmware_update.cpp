// Firmware update: the image goes to the device stop-and-wait in chunks of
// the size the device asks for, under the connection lock and a 5 s timeout
// for every single read and write, then the device is asked to finalize.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ov_sdk_client/device.hpp"

namespace ov_sdk_client {
namespace {

namespace p = ov_sdk_protocol;

constexpr std::string_view kOperation =
    "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}";
constexpr Duration kUpdateTimeout{5, 0};

// Sends one packed request of the update and reads its answer into the
// connection buffer.
std::expected<void, Error> round_trip(ConnectionInfo &info, p::PackResult frame) {
    if (!frame) return std::unexpected(protocol_to_client_error(std::move(frame.error())));
    return ov_sdk_client::round_trip(info, *frame, kOperation);
}

std::expected<std::vector<std::uint8_t>, Error> read_file(const std::string &path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                                &std::fclose);
    if (!file) return std::unexpected(Error{Error::Kind::FileOpenError, fmt::format("Failed to open file {}", path)});
    std::vector<std::uint8_t> image;
    std::uint8_t block[65536];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) image.insert(image.end(), block, block + n);
    if (std::ferror(file.get()))
        return std::unexpected(Error{Error::Kind::FileReadError, fmt::format("Failed to read file {}", path)});
    return image;
}

}  // namespace

std::expected<void, Error> Device::update_firmware_from_path(std::string_view path,
                                                             FirmwareUpdateCallbacks &callbacks) const {
    auto image = read_file(std::string(path));
    if (!image) return std::unexpected(std::move(image.error()));
    return update_firmware_from_blob(*image, callbacks);
}

std::expected<void, Error> Device::update_firmware_from_blob(std::span<const std::uint8_t> image,
                                                             FirmwareUpdateCallbacks &callbacks) const {
    auto guard = connection_->lock();
    if (!guard) return std::unexpected(std::move(guard.error()));
    ConnectionInfo &info = **guard;
    const std::uint32_t version = info.protocol_version;
    // Declared after the lock, so the connection's own timeouts are back
    // before the lock is released, on every path.
    auto timeouts = TcpStreamWithTemporaryTcpTimeoutOverride::create(info.stream, kUpdateTimeout);
    if (!timeouts) return std::unexpected(std::move(timeouts.error()));
    const p::Buffer buffer(info.buffer);

    if (auto done = round_trip(info, p::pack_firmware_update_start(version, buffer, image.size())); !done)
        return done;
    const auto chunk_size = p::unpack_firmware_update_start(version, buffer);
    if (!chunk_size) return std::unexpected(protocol_to_client_error(chunk_size.error()));
    if (*chunk_size == 0)
        return std::unexpected(
            Error{Error::Kind::ApiError, "Device is requesting a chunk size of 0, which doesn't work"});

    callbacks.update_started(image.size());
    std::uint64_t sent = 0;
    for (std::size_t index = 0; sent < image.size(); ++index) {
        const auto chunk = image.subspan(sent, std::min<std::uint64_t>(image.size() - sent, *chunk_size));
        if (auto done = round_trip(info, p::pack_firmware_update_send_chunk(version, buffer, index, chunk));
            !done)
            return done;
        // A refused chunk ends the transfer; the device's finalize answer
        // then tells whether the image is usable.
        if (!p::unpack_firmware_update_send_chunk(version, buffer)) break;
        sent += chunk.size();
        callbacks.update_progress(sent);
    }

    callbacks.start_finalizing();
    if (auto done = round_trip(info, p::pack_firmware_update_finalize(version, buffer)); !done) return done;
    auto status = p::unpack_firmware_update_finalize(version, buffer);
    if (!status) {
        Error error = protocol_to_client_error(std::move(status.error()));
        callbacks.update_finished(FirmwareUpdateResult::TransferFailed);
        return std::unexpected(std::move(error));
    }
    if (status->kind == p::ServiceStatus::Kind::Success) {
        callbacks.update_finished(FirmwareUpdateResult::Success);
        return {};
    }
    callbacks.update_finished(FirmwareUpdateResult::UnknownError);
    return std::unexpected(Error{Error::Kind::RemoteOperationFailed, {}});
}

}  // namespace ov_sdk_client
