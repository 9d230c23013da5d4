// The fleet update display: recorded by the workers under a lock, drawn by
// the owner about ten times a second on a terminal, line by line elsewhere.
#include "fleet_display.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "progress_bar.hpp"
#include "update_callbacks.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::FirmwareUpdateResult;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

FleetUpdateDisplay::FleetUpdateDisplay(std::vector<std::string> labels, bool show, std::FILE *out)
    : labels_(std::move(labels)),
      show_(show),
      out_(out),
      terminal_(isatty(fileno(out)) == 1),
      start_(std::chrono::steady_clock::now()),
      units_(labels_.size()) {}

void FleetUpdateDisplay::log(std::size_t device, std::string text) {
    // Nothing shown, nothing to wake the drawing thread for.
    if (!show_) return;
    if (!terminal_) pending_.push_back({device, std::move(text)});
    changed_.notify_one();
}

void FleetUpdateDisplay::update_started(std::size_t device, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    Unit &unit = units_.at(device);
    unit = Unit{Stage::Uploading, total, 0, 0, kUploadingMessage};
    log(device, fmt::format("{}, {}", kUploadingMessage, human_bytes(total)));
}

void FleetUpdateDisplay::update_progress(std::size_t device, std::uint64_t sent) {
    std::lock_guard lock(mutex_);
    Unit &unit = units_.at(device);
    unit.sent = sent;
    // A log line at every tenth of the image, not at every chunk.
    const unsigned tenths = unit.total == 0 ? 10 : static_cast<unsigned>(sent * 10 / unit.total);
    if (tenths > unit.logged_tenths && tenths < 10) {
        unit.logged_tenths = tenths;
        log(device, fmt::format("{}/{}", human_bytes(sent), human_bytes(unit.total)));
    }
}

void FleetUpdateDisplay::start_finalizing(std::size_t device) {
    std::lock_guard lock(mutex_);
    Unit &unit = units_.at(device);
    unit.stage = Stage::Finalizing;
    unit.message = kFinalizingMessage;
    log(device, fmt::format("{} {}/{}", unit.message, human_bytes(unit.sent), human_bytes(unit.total)));
}

void FleetUpdateDisplay::update_finished(std::size_t device, FirmwareUpdateResult result) {
    std::lock_guard lock(mutex_);
    Unit &unit = units_.at(device);
    unit.stage = result == FirmwareUpdateResult::Success ? Stage::Done : Stage::Failed;
    unit.message = update_result_message(result);
    log(device, fmt::format("{} {}/{}", unit.message, human_bytes(unit.sent), human_bytes(unit.total)));
}

void FleetUpdateDisplay::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_one();
}

void FleetUpdateDisplay::follow() {
    for (;;) {
        std::vector<Unit> units;
        std::vector<Logged> lines;
        bool closed = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, kRedrawInterval, [&] { return closed_ || !pending_.empty(); });
            units = units_;
            lines.swap(pending_);
            closed = closed_;
        }
        if (show_) {
            if (terminal_)
                draw_terminal(units, std::chrono::steady_clock::now() - start_, closed);
            else
                write_logged(lines);
        }
        if (closed) return;
    }
}

void FleetUpdateDisplay::write_logged(const std::vector<Logged> &lines) {
    for (const Logged &line : lines) fmt::print(out_, "[{}] {}\n", labels_.at(line.device), line.text);
    std::fflush(out_);
}

void FleetUpdateDisplay::draw_terminal(const std::vector<Unit> &units, std::chrono::nanoseconds elapsed,
                                       bool final) {
    const std::size_t width = terminal_width(fileno(out_));
    std::string frame;
    // Back to the first line of the last drawing.
    if (drawn_lines_ > 0) frame += fmt::format("\r\x1b[{}A", drawn_lines_);
    std::size_t lines = 0;
    std::uint64_t total = 0, sent = 0;
    std::size_t done = 0, failed = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        total += unit.total;
        sent += unit.sent;
        done += unit.stage == Stage::Done;
        failed += unit.stage == Stage::Failed;
        if (unit.stage == Stage::Waiting || ((unit.stage == Stage::Done || unit.stage == Stage::Failed) && !final))
            continue;
        const std::string message = fmt::format("{} {}", labels_[i], unit.message);
        const ProgressView view{unit.sent, unit.total, elapsed, message, final ? "✔" : "·"};
        // Appended piece by piece: GCC 12 at -O3 with _FORTIFY_SOURCE takes
        // "\r" + std::string&& for an overlapping copy (-Wrestrict).
        frame += '\r';
        frame += terminal_progress_line(view, width, false);
        frame += "\x1b[K\n";
        ++lines;
    }
    const std::string overall =
        fmt::format("{} of {} devices done, {} failed", done, units.size(), failed);
    const ProgressView view{sent, total, elapsed, overall, final ? "✔" : "·"};
    frame += '\r';
    frame += terminal_progress_line(view, width, false);
    frame += "\x1b[K\n";
    ++lines;
    // Rows a shorter drawing leaves behind are cleared.
    for (std::size_t k = lines; k < drawn_lines_; ++k) frame += "\x1b[K\n";
    if (drawn_lines_ > lines) frame += fmt::format("\x1b[{}A", drawn_lines_ - lines);
    drawn_lines_ = lines;
    fmt::print(out_, "{}", frame);
    std::fflush(out_);
}

}  // namespace ov_client
