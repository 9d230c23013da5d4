// What a terminal shows of a program's output, for checks of the progress
// bar: the rows each redraw leaves, and the columns a row takes.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace ov_cli_test {

// Columns a row takes: escape sequences removed, one column per UTF-8 code
// point (the bar draws no wide characters).
inline std::size_t shown_columns(const std::string &row) {
    static const std::regex kEscape("\x1b\\[[0-9;]*[A-Za-z]");
    const std::string plain = std::regex_replace(row, kEscape, "");
    std::size_t count = 0;
    for (char c : plain)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The non-empty pieces of output between carriage returns and line feeds:
// what each redraw or line leaves on its row.
inline std::vector<std::string> drawn_rows(const std::string &output) {
    std::vector<std::string> rows;
    std::string row;
    for (char c : output) {
        if (c == '\r' || c == '\n') {
            if (!row.empty()) rows.push_back(row);
            row.clear();
        } else {
            row += c;
        }
    }
    if (!row.empty()) rows.push_back(row);
    return rows;
}

}  // namespace ov_cli_test
