// Firmware updates started over HTTP: one image sent to one or more devices,
// each on a thread of its own, its progress told as events. A device takes
// one update at a time: a second one while the first runs is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_actions.hpp"
#include "ov_sdk_client/cancel_token.hpp"

namespace ov_client::serve {

// Why an update was not started.
struct UpdateRefusal {
    int status;  // 404 for an unknown device, 409 for a device already updating, 503 when too many run
    std::string document;  // the error object
};

class FirmwareUpdates {
public:
    // `publish` gets each progress document ("event": "firmware").
    FirmwareUpdates(const DeviceActions &actions, std::function<void(const nlohmann::json &)> publish,
                    std::size_t max_running)
        : actions_(actions), publish_(std::move(publish)), max_running_(max_running) {}
    ~FirmwareUpdates() { stop(); }

    // Starts the update of every device named; none is started when one of
    // them is unknown or busy. The update's document: its id, devices and
    // image size.
    std::expected<nlohmann::json, UpdateRefusal> start(const std::vector<std::uint64_t> &serial_numbers,
                                                       std::string image);
    // The update's document with each device's state, or nothing for an id
    // never given.
    std::optional<nlohmann::json> find(const std::string &id) const;

    // Cancels the running updates before their next chunk and waits for them.
    void stop();

private:
    struct DeviceState {
        std::string state = "queued";  // queued, sending, finalizing, done, failed
        std::uint64_t bytes_sent = 0;
        std::uint64_t total_bytes = 0;
        std::optional<Error> error;
    };
    struct Update {
        std::string id;
        std::uint64_t bytes = 0;
        std::map<std::uint64_t, DeviceState> devices;
    };
    class Progress;

    void run(std::shared_ptr<Update> update, std::uint64_t serial_number, std::shared_ptr<const std::string> image);
    nlohmann::json device_document(const Update &update, std::uint64_t serial_number) const;
    nlohmann::json update_document(const Update &update) const;
    void changed(const Update &update, std::uint64_t serial_number);

    const DeviceActions &actions_;
    std::function<void(const nlohmann::json &)> publish_;
    std::size_t max_running_;
    ov_sdk_client::CancelToken cancel_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::set<std::uint64_t> busy_;
    std::map<std::string, std::shared_ptr<Update>> updates_;
    std::vector<std::jthread> threads_;
    std::set<std::thread::id> finished_;  // threads_ to join at the next start
};

}  // namespace ov_client::serve
