// Follows a firmware update over several devices. The workers only record
// what happened; the thread that owns the output draws it: on a terminal one
// progress line per running device and an overall line, redrawn in place and
// never taller than the terminal (the devices that do not fit are counted on
// a line of their own), then every device with its rate and time; elsewhere
// (a log, a pipe, TERM=dumb) one line per device event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ov_sdk_client/fleet.hpp"

namespace ov_client {

class FleetUpdateDisplay final : public ov_sdk_client::FleetUpdateCallbacks {
public:
    // The devices by position, named by their serial numbers ("S/N:1000001",
    // "1000001" where a narrow terminal has room for the numbers only).
    // Nothing is drawn when `show` is off.
    FleetUpdateDisplay(const std::vector<std::uint64_t> &serial_numbers, bool show, std::FILE *out);

    void update_started(std::size_t device, std::uint64_t total_bytes) override;
    void update_progress(std::size_t device, std::uint64_t bytes_sent) override;
    void start_finalizing(std::size_t device) override;
    void update_finished(std::size_t device, ov_sdk_client::FirmwareUpdateResult result) override;
    void update_failed(std::size_t device, const ov_sdk_client::Error &error) override;

    // Whether the device's update got as far as sending its image.
    bool started(std::size_t device);

    // Tells the drawing loop that the run has ended.
    void close();
    // Draws until close(), then the final state. Runs on the owner's thread.
    void follow();

private:
    enum class Stage : std::uint8_t { Waiting, Uploading, Finalizing, Done, Failed, Interrupted, NotStarted };
    struct Unit {
        Stage stage = Stage::Waiting;
        std::uint64_t total = 0;
        std::uint64_t sent = 0;
        unsigned logged_tenths = 0;
        std::string message;
        // When the device's update began and ended, for its time and rate.
        std::chrono::steady_clock::time_point began{};
        std::chrono::steady_clock::time_point ended{};
    };
    // An event worth a line of its own, for the log form.
    struct Logged {
        std::size_t device;
        std::string text;
    };

    void log(std::size_t device, std::string text);  // under mutex_
    void draw_terminal(const std::vector<Unit> &units, std::uint64_t image_bytes, std::chrono::nanoseconds elapsed,
                       bool final);
    void write_logged(const std::vector<Logged> &lines);

    std::vector<std::string> labels_;
    std::vector<std::string> short_labels_;
    bool show_;
    std::FILE *out_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::size_t drawn_lines_ = 0;
    // The image size, known from the first device started; every device
    // gets the same image, so the overall line counts it for all of them.
    std::uint64_t image_bytes_ = 0;  // guarded by mutex_

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Unit> units_;      // guarded by mutex_
    std::vector<Logged> pending_;  // guarded by mutex_
    bool closed_ = false;          // guarded by mutex_
};

}  // namespace ov_client
