// Input lines from a standard input that is not a terminal (a pipe, a file):
// read in blocks and split at line ends, in bounded memory.
#pragma once

#include <string>

#include "line_input.hpp"

namespace ov_client {

class PlainLineReader {
public:
    PlainLineReader() = default;
    // Gives the bytes read but not used back to a seekable input, so that
    // whoever reads it next starts after the last line taken.
    ~PlainLineReader();
    PlainLineReader(const PlainLineReader &) = delete;
    PlainLineReader &operator=(const PlainLineReader &) = delete;

    // A line longer than kMaxLineBytes is TooLong once, and its rest is
    // skipped up to its line end. A last line without a line end is a line.
    LineRead read_line();

private:
    std::string buffer_;
    std::size_t begin_ = 0;    // start of the line being read
    std::size_t scanned_ = 0;  // searched for a line end up to here
    bool skipping_ = false;    // inside a line already refused as too long
    bool ended_ = false;
};

}  // namespace ov_client
