// Input lines from a standard input that is not a terminal (a pipe, a file):
// read in blocks and split at line ends, in bounded memory.
#include "plain_line_reader.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#include "interruptible_read.hpp"

namespace ov_client {

namespace {

// Each read asks for this many bytes, appended after the bytes kept from earlier reads, so the
// buffer holds at most one unfinished line plus one block.
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

PlainLineReader::~PlainLineReader() {
    // Bytes from begin_ to the end were taken from the descriptor but never returned as a line. On
    // a pipe the seek fails and its result is not checked.
    const std::size_t unread = buffer_.size() - begin_;
    if (unread > 0) lseek(STDIN_FILENO, -static_cast<off_t>(unread), SEEK_CUR);
}

LineRead PlainLineReader::read_line() {
    const InterruptibleRead input;
    for (;;) {
        const char *data = buffer_.data();
        // The search starts at scanned_, so bytes already searched by an earlier pass are not
        // searched again.
        const void *found = std::memchr(data + scanned_, '\n', buffer_.size() - scanned_);
        if (found != nullptr) {
            const std::size_t start = begin_;
            const auto end = static_cast<std::size_t>(static_cast<const char *>(found) - data);
            begin_ = scanned_ = end + 1;
            // This line end closes a line already reported as TooLong, so it is dropped and the
            // next line is looked for.
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            std::size_t length = end - start;
            // With "ab\r\n" at offset 0, end is 3 and length 3 becomes 2, giving "ab".
            if (length > 0 && buffer_[end - 1] == '\r') --length;
            if (length > kMaxLineBytes) return std::unexpected(ReadFailure{ReadEnd::TooLong, {}});
            return buffer_.substr(start, length);
        }
        scanned_ = buffer_.size();
        // One byte more than the limit may still be the "\r" of a "\r\n".
        const bool too_long = !skipping_ && buffer_.size() - begin_ > kMaxLineBytes + 1;
        // Dropping the buffered bytes of a refused line keeps memory bounded; later passes skip
        // input until a line end clears skipping_.
        if (too_long || skipping_) {
            skipping_ = true;
            buffer_.clear();
            begin_ = scanned_ = 0;
            if (too_long) return std::unexpected(ReadFailure{ReadEnd::TooLong, {}});
        }
        // At end of input, a line without a line end is still a line; an empty rest is EndOfInput.
        if (ended_) {
            if (begin_ == buffer_.size()) return std::unexpected(ReadFailure{ReadEnd::EndOfInput, {}});
            std::string last = buffer_.substr(begin_);
            begin_ = scanned_ = buffer_.size();
            if (last.size() > kMaxLineBytes) return std::unexpected(ReadFailure{ReadEnd::TooLong, {}});
            return last;
        }
        // Moves the unfinished line to the front before reading, so offsets stay small and the
        // buffer does not grow with consumed lines.
        buffer_.erase(0, begin_);
        scanned_ -= begin_;
        begin_ = 0;
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + kBlockBytes);
        const ssize_t got = input.read_some(buffer_.data() + kept, kBlockBytes);
        // errno is saved at once so that resizing the buffer cannot change it before it is
        // reported.
        const int error = errno;
        buffer_.resize(kept + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got < 0) {
            if (input.interrupted()) return std::unexpected(ReadFailure{ReadEnd::Interrupted, {}});
            return std::unexpected(ReadFailure{
                ReadEnd::Failed, fmt::format("{} (errno {})", std::strerror(error), error)});
        }
        // A zero read marks the end; the next pass returns the rest, or EndOfInput.
        if (got == 0) ended_ = true;
    }
}

}  // namespace ov_client
