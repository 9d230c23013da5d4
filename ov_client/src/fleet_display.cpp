// The fleet update display: recorded by the workers under a lock, drawn by
// the owner about ten times a second on a terminal, line by line elsewhere.
#include "fleet_display.hpp"

#include <algorithm>

#include <unistd.h>

#include <fmt/format.h>

#include "error.hpp"
#include "ov_sdk_client/util.hpp"
#include "progress_bar.hpp"
#include "text_render.hpp"
#include "update_callbacks.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::FirmwareUpdateResult;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// One row of the drawing: back to the line's start, the row, the rest of
// the line cleared. Appended piece by piece: "\r" + row + ... makes g++ 12
// at -O3 warn falsely (-Wrestrict) inside std::string.
void append_progress_row(std::string &frame, const std::string &row) {
    frame += '\r';
    frame += row;
    frame += "\x1b[K\n";
}

}  // namespace

FleetUpdateDisplay::FleetUpdateDisplay(const std::vector<std::uint64_t> &serial_numbers, bool show, std::FILE *out)
    : show_(show),
      out_(out),
      terminal_(terminal_style(fileno(out)).redraw),
      start_(std::chrono::steady_clock::now()),
      units_(serial_numbers.size()) {
    for (const std::uint64_t serial_number : serial_numbers) {
        labels_.push_back(serial_label(serial_number));
        short_labels_.push_back(ov_sdk_client::format_serial_number(serial_number));
    }
}

void FleetUpdateDisplay::log(std::size_t device, std::string text) {
    // Nothing shown, nothing to wake the drawing thread for.
    if (!show_) return;
    if (!terminal_) pending_.push_back({device, std::move(text)});
    changed_.notify_one();
}

void FleetUpdateDisplay::update_started(std::size_t device, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    image_bytes_ = total;
    Unit &unit = units_.at(device);
    unit = Unit{Stage::Uploading, total, 0, 0, kUploadingMessage, std::chrono::steady_clock::now(), {}};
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
    unit.ended = std::chrono::steady_clock::now();
    unit.message = update_result_message(result);
    log(device, fmt::format("{} {}/{}", unit.message, human_bytes(unit.sent), human_bytes(unit.total)));
}

void FleetUpdateDisplay::update_failed(std::size_t device, const ov_sdk_client::Error &error) {
    std::lock_guard lock(mutex_);
    Unit &unit = units_.at(device);
    const bool cancelled = error.kind == ov_sdk_client::Error::Kind::Cancelled;
    if (cancelled) {
        // Stopped by the user: a device that never began is told apart from
        // one left part-way, which keeps its old firmware.
        unit.stage = unit.stage == Stage::Waiting ? Stage::NotStarted : Stage::Interrupted;
        unit.message = unit.stage == Stage::NotStarted ? "Not started" : "Interrupted, old firmware kept";
    } else {
        unit.stage = Stage::Failed;
        unit.message = fmt::format("Failed: {}", client_error_message(error));
    }
    unit.ended = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    log(device, fmt::format("[{}] {} {}/{}", elapsed_text(elapsed), unit.message, human_bytes(unit.sent),
                            human_bytes(unit.total)));
}

bool FleetUpdateDisplay::started(std::size_t device) {
    std::lock_guard lock(mutex_);
    return units_.at(device).stage != Stage::Waiting && units_.at(device).stage != Stage::NotStarted;
}

void FleetUpdateDisplay::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_one();
}

void FleetUpdateDisplay::follow() {
    for (;;) {
        std::vector<Unit> units;
        std::uint64_t image_bytes = 0;
        std::vector<Logged> lines;
        bool closed = false;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, kRedrawInterval, [&] { return closed_ || !pending_.empty(); });
            units = units_;
            image_bytes = image_bytes_;
            lines.swap(pending_);
            closed = closed_;
        }
        if (show_) {
            if (terminal_)
                draw_terminal(units, image_bytes, std::chrono::steady_clock::now() - start_, closed);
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

void FleetUpdateDisplay::draw_terminal(const std::vector<Unit> &units, std::uint64_t image_bytes,
                                       std::chrono::nanoseconds elapsed, bool final) {
    const std::size_t width = terminal_width(fileno(out_));
    // A redraw moves the cursor up over the last drawing, which it cannot do
    // past the top of the screen: while running, the drawing keeps to the
    // rows the terminal has, less the cursor's own.
    const std::size_t rows = std::max<std::size_t>(terminal_height(fileno(out_)), 2) - 1;
    std::string frame;
    // Back to the first line of the last drawing.
    if (drawn_lines_ > 0) frame += fmt::format("\r\x1b[{}A", drawn_lines_);
    std::size_t lines = 0;
    // Over every selected device, those not started yet included.
    const std::uint64_t total = image_bytes * units.size();
    std::uint64_t sent = 0;
    std::size_t done = 0, failed = 0, stopped = 0;
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        sent += unit.sent;
        const bool ended = unit.stage >= Stage::Done;
        done += unit.stage == Stage::Done;
        failed += unit.stage == Stage::Failed;
        stopped += unit.stage == Stage::Interrupted || unit.stage == Stage::NotStarted;
        if (unit.stage == Stage::Waiting || (ended && !final)) continue;
        shown.push_back(i);
    }
    // Room for the overall line, and for the line that counts the rest.
    const std::size_t room = final || shown.size() + 1 <= rows ? shown.size() : rows >= 3 ? rows - 2 : 0;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < room; ++k) {
        const std::size_t i = shown[k];
        const Unit &unit = units[i];
        const std::string message = fmt::format("{} {}", labels_[i], unit.message);
        // A device's own mark: done, or ended without its firmware.
        const char *mark = !final ? "·" : unit.stage == Stage::Done ? "✔" : "✘";
        const bool ended = unit.stage >= Stage::Done;
        const auto since = unit.began == std::chrono::steady_clock::time_point{} ? start_ : unit.began;
        const ProgressView view{unit.sent, unit.total, (ended ? unit.ended : now) - since, message, mark, short_labels_[i],
                                final && ended};
        append_progress_row(frame, terminal_progress_line(view, width, false));
        ++lines;
    }
    if (room < shown.size() && rows >= 2) {
        append_progress_row(frame, cut_to_columns(fmt::format("... and {} more running", shown.size() - room),
                                                  width > 0 ? width - 1 : 0));
        ++lines;
    }
    std::string overall = fmt::format("{} of {} devices done, {} failed", done, units.size(), failed);
    if (stopped > 0) overall += fmt::format(", {} interrupted", stopped);
    const std::string counts = fmt::format("{}/{} done", done, units.size());
    const ProgressView view{sent, total, elapsed, overall, !final ? "·" : done == units.size() ? "✔" : "✘", counts,
                            final};
    append_progress_row(frame, terminal_progress_line(view, width, false));
    ++lines;
    // Rows a shorter drawing leaves behind are cleared.
    for (std::size_t k = lines; k < drawn_lines_; ++k) frame += "\x1b[K\n";
    if (drawn_lines_ > lines) frame += fmt::format("\x1b[{}A", drawn_lines_ - lines);
    drawn_lines_ = lines;
    fmt::print(out_, "{}", frame);
    std::fflush(out_);
}

}  // namespace ov_client
