// One simulated device's behaviour and state, independent of sockets: turns
// a received frame into what the connection must do, and keeps the live
// description, counters, firmware image, request log and fault table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "device_state.hpp"
#include "ov_device_sim/fault.hpp"
#include "ov_device_sim/fleet.hpp"
#include "ov_device_sim/request_record.hpp"

namespace ov_device_sim {

// What a connection does with one request.
struct Outgoing {
    std::vector<std::uint8_t> bytes;             // sent as they are
    std::chrono::milliseconds delay{0};          // before the first byte
    std::chrono::milliseconds byte_interval{0};  // a pause before each byte
    bool silent = false;                         // nothing is sent
    bool close_after = false;                    // the connection closes once bytes are out
};

class DeviceModel {
public:
    explicit DeviceModel(DeviceSpec spec);

    // `frame` is one whole request: header and announced payload.
    Outgoing serve(std::span<const std::uint8_t> frame);

    DeviceSpec spec() const;
    void edit(const std::function<void(DeviceSpec &)> &change);
    // The device comes back from a restart: a replacement description, if
    // any, takes over; an unfinished firmware update is forgotten.
    void restarted(std::optional<DeviceSpec> replacement);
    DeviceActivity activity() const;
    std::vector<std::uint8_t> firmware_image() const;

    void connection_opened();
    void connection_closed();

    FaultTable &faults() { return faults_; }

    std::vector<RequestRecord> requests() const;
    void clear_requests();
    bool wait_for_requests(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void log(std::uint16_t command, std::span<const std::uint8_t> payload);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    DeviceState state_;
    std::deque<RequestRecord> log_;
    FaultTable faults_;
};

}  // namespace ov_device_sim
