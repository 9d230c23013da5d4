// Reading a firmware image file whole, before any device is asked.
#include "firmware_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include <fmt/format.h>

#include "ov_sdk_client/lossy_utf8.hpp"

namespace ov_sdk_client::detail {
namespace {

// The start request carries the image size in 32 bits.
constexpr std::uint64_t kMaxImageSize = 0xFFFF'FFFF;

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

}  // namespace

// Only a regular file has a size to check beforehand: a device may never end
// and a FIFO may never be written to. Opening neither waits for a FIFO's
// writer nor makes a terminal the controlling one.
std::expected<FirmwareImage, Error> read_firmware_file(std::string_view path) {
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

    // Up to 4 GiB: a failed allocation is an error to report, not the end of
    // the caller's process.
    FirmwareImage image{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]),
                        size};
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

}  // namespace ov_sdk_client::detail
