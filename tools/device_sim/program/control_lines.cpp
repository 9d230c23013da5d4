// A line longer than kMaxLine is answered as an error and skipped, so that a
// peer that never ends its line cannot grow the buffer.
#include "control_lines.hpp"

#include "ov_device_sim/control.hpp"

namespace ov_device_sim::program {
namespace {

constexpr std::size_t kMaxLine = 4096;

}  // namespace

std::string ControlLines::feed(std::string_view bytes) {
    std::string answers;
    for (const char c : bytes) {
        if (c != '\n') {
            if (pending_.size() < kMaxLine) pending_.push_back(c);
            else overlong_ = true;
            continue;
        }
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        const std::string answer =
            overlong_ ? std::string("error: line too long") : apply_control_line(*simulator_, announcer_, pending_);
        if (!answer.empty()) answers += answer + "\n";
        pending_.clear();
        overlong_ = false;
    }
    return answers;
}

}  // namespace ov_device_sim::program
