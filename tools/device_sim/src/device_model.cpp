// A device's request serving and its lock-protected state, log and counters.
#include "device_model.hpp"

#include "fault_shaping.hpp"
#include "frame.hpp"
#include "ov_device_sim/command_codes.hpp"
#include "request_handlers.hpp"

namespace ov_device_sim {

// The spec's faults are registered before the spec is moved into the state.
DeviceModel::DeviceModel(DeviceSpec spec) {
    for (const Fault &fault : spec.faults) {
        faults_.add(fault);
    }
    state_.spec = std::move(spec);
}

Outgoing DeviceModel::serve(std::span<const std::uint8_t> frame) {
    const std::uint16_t command = ov_sdk_protocol::decode_frame_header(frame).command;
    auto payload = frame.subspan(kHeaderSize);
    std::optional<std::uint32_t> chunk_index;
    if (command == command::kFirmwareUpdateSendChunk && payload.size() >= 2) {
        // The chunk index is the payload's first two bytes, little-endian: 0x05 0x01 gives 261. It
        // lets a fault target one chunk.
        chunk_index = static_cast<std::uint32_t>(payload[0] | (payload[1] << 8));
    }
    // The lock is taken only after the header is decoded, and it is held while the request is
    // logged and answered.
    std::lock_guard lock(mutex_);
    log(command, payload);
    // take consumes the fault, so a fault marked once applies to one request only.
    std::optional<Fault> fault = faults_.take(command, chunk_index);
    // A fault that prevents serving skips the answer; the request is still logged and counted.
    if (fault && fault_prevents_serving(*fault)) {
        return unserved(*fault);
    }
    Served served = answer_request(state_, command, frame, fault);
    // The connection waits out the latency after the lock is released, so
    // that the device's other connections are served meanwhile.
    Outgoing outgoing = shape(std::move(served.answer), fault);
    outgoing.delay += served.latency;
    return outgoing;
}

void DeviceModel::log(std::uint16_t command, std::span<const std::uint8_t> payload) {
    const std::size_t limit = state_.spec.request_log_limit;
    // A full log hands its oldest record's storage to the new one, so that
    // logging a request costs a copy of its payload and no allocation.
    RequestRecord record;
    // A loop, not a single check, so a limit lowered through edit shrinks the log; only the last
    // record popped is reused.
    while (!log_.empty() && log_.size() >= limit) {
        record = std::move(log_.front());
        log_.pop_front();
    }
    // With a limit of 0 nothing is logged, but the request is still counted below.
    if (limit > 0) {
        record.command = command;
        record.payload.assign(payload.begin(), payload.end());
        log_.push_back(std::move(record));
    }
    ++state_.activity.requests_received;
    // Wakes wait_for_requests, whose count is cumulative and is not reset by clear_requests.
    changed_.notify_all();
}

DeviceSpec DeviceModel::spec() const {
    std::lock_guard lock(mutex_);
    return state_.spec;
}

void DeviceModel::edit(const std::function<void(DeviceSpec &)> &change) {
    std::lock_guard lock(mutex_);
    change(state_.spec);
}

void DeviceModel::restarted(std::optional<DeviceSpec> replacement) {
    std::lock_guard lock(mutex_);
    if (replacement) {
        // The port is kept, so the device comes back where clients knew it.
        std::uint16_t port = state_.spec.port;
        state_.spec = std::move(*replacement);
        state_.spec.port = port;
    }
    state_.activity.firmware.in_progress = false;
}

DeviceActivity DeviceModel::activity() const {
    std::lock_guard lock(mutex_);
    DeviceActivity copy = state_.activity;
    // Sized to the current interface count, padded with zeros, so that each interface index is
    // valid in the copy.
    copy.interface_identify_count.resize(state_.spec.interfaces.size());
    return copy;
}

std::vector<std::uint8_t> DeviceModel::firmware_image() const {
    std::lock_guard lock(mutex_);
    return state_.activity.firmware.image;
}

void DeviceModel::connection_opened() {
    std::lock_guard lock(mutex_);
    ++state_.activity.connections_accepted;
    ++state_.activity.connections_open;
    changed_.notify_all();
}

void DeviceModel::connection_closed() {
    std::lock_guard lock(mutex_);
    --state_.activity.connections_open;
    changed_.notify_all();
}

std::vector<RequestRecord> DeviceModel::requests() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void DeviceModel::clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

bool DeviceModel::wait_for_requests(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return state_.activity.requests_received >= count; });
}

bool DeviceModel::wait_for_open_connections(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Waits for exactly `count` open connections; it returns false when the timeout runs out
    // first.
    return changed_.wait_for(lock, timeout,
                             [&] { return state_.activity.connections_open == count; });
}

}  // namespace ov_device_sim
