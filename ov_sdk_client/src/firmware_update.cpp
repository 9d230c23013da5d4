// Firmware update: the image goes to the device stop-and-wait in chunks of
// the size the device asks for, under the connection lock and a 5 s timeout
// for every single read and write, then the device is asked to finalize.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "ov_sdk_client/device.hpp"
#include "ov_sdk_client/lossy_utf8.hpp"

namespace ov_sdk_client {
namespace {

namespace p = ov_sdk_protocol;

constexpr std::string_view kOperation =
    "ov_sdk_client::device::Device::update_firmware_from_blob::{{closure}}";
constexpr Duration kUpdateTimeout{5, 0};
// The start request carries the image size in 32 bits.
constexpr std::uint64_t kMaxImageSize = 0xFFFF'FFFF;
// Chunk indices are 16 bits wide.
constexpr std::uint64_t kMaxChunks = 0x1'0000;

// Sends one packed request of the update and reads its answer into the
// connection buffer.
std::expected<void, Error> round_trip(ConnectionInfo &info, p::PackResult frame) {
    if (!frame) return std::unexpected(protocol_to_client_error(std::move(frame.error())));
    if (auto sent = send_frame(info.stream, *frame, kOperation); !sent) return sent;
    return read_packet(info.stream, info.buffer);
}

struct Image {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The path is shown as text, though it is opened by its bytes.
Error open_error(std::string_view path) {
    return {Error::Kind::FileOpenError, fmt::format("Failed to open file {}", lossy_utf8(path))};
}

Error read_error(std::string_view path, std::string_view reason = {}) {
    std::string text = fmt::format("Failed to read file {}", lossy_utf8(path));
    if (!reason.empty()) text += fmt::format(": {}", reason);
    return {Error::Kind::FileReadError, std::move(text)};
}

// Reads into `into` until it is full or the file ends; the count read, or
// -1 on a read error.
ssize_t read_fully(int fd, std::uint8_t *into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Only a regular file whose size the start request can carry is read: a
// device may never end, a FIFO may never be written to, and neither has a
// size to check beforehand. Opening neither waits for a FIFO's writer nor
// makes a terminal the controlling one.
std::expected<Image, Error> read_file(std::string_view path) {
    // The name ends at a NUL, so such a path would open another file.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(open_error(path));
    const FileDescriptor file(
        ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(open_error(path));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(read_error(path));
    if (!S_ISREG(status.st_mode)) return std::unexpected(read_error(path, "not a regular file"));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMaxImageSize)
        return std::unexpected(read_error(path, fmt::format("larger than {} bytes", kMaxImageSize)));
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(read_error(path));

    Image image{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]), size};
    if (!image.bytes)
        return std::unexpected(read_error(path, fmt::format("no memory for {} bytes", size)));
    const ssize_t got = read_fully(file.get(), image.bytes.get(), size);
    if (got < 0) return std::unexpected(read_error(path));
    // One byte more tells a file that grew since it was measured.
    std::uint8_t beyond = 0;
    const ssize_t more = read_fully(file.get(), &beyond, 1);
    if (more < 0) return std::unexpected(read_error(path));
    // Part of a file that changes while it is read is no image to install.
    if (static_cast<std::uint64_t>(got) != size || more != 0)
        return std::unexpected(read_error(path, "it changed size while being read"));
    return image;
}

}  // namespace

std::expected<void, Error> Device::update_firmware_from_path(std::string_view path,
                                                             FirmwareUpdateCallbacks &callbacks) const {
    auto image = read_file(path);
    if (!image) return std::unexpected(std::move(image.error()));
    return update_firmware_from_blob(std::span(image->bytes.get(), image->size), callbacks);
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
        const auto chunk = image.subspan(sent, std::min<std::uint64_t>(image.size() - sent, *chunk_size));
        if (auto done = round_trip(info, p::pack_firmware_update_send_chunk(version, buffer, index, chunk));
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
    if (auto done = round_trip(info, p::pack_firmware_update_finalize(version, buffer)); !done) return done;
    auto status = p::unpack_firmware_update_finalize(version, buffer);
    if (!status) {
        Error error = protocol_to_client_error(std::move(status.error()));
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
