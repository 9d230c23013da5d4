/*
 * Runs a firmware update of one image on several devices at once and keeps each update's state for
 * reading back. start checks every serial number and the limits, records an Update with one
 * DeviceState per device, marks those devices busy and starts one thread per device. run opens the
 * device and sends the image with a Progress that writes into its DeviceState; it then records
 * done or failed and frees the device. mutex_ guards busy_, updates_, threads_, finished_ and
 * every DeviceState. Each change is published as an event through changed, which must be called
 * without mutex_ held.
 */
#include "firmware_updates.hpp"

#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "json_words.hpp"
#include "ov_sdk_client/firmware.hpp"
#include "ov_sdk_client/util.hpp"

namespace ov_client::serve {
namespace {

// Updates kept for reading back once finished; the oldest finished go first.
constexpr std::size_t kKeptUpdates = 64;

std::string utc_now() {
    // The time is floored to whole seconds, so the text has no fraction.
    return fmt::format("{:%FT%TZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

nlohmann::json failure(const Error &error) {
    // This gives only kind and message, because the device document that holds it already has the
    // serial number.
    return {{"kind", error_kind_word(error)}, {"message", error_message(error)}};
}

// Builds the same document shape as error_document, for refusals that have no Error of their own.
std::string refusal(const char *kind, std::string message, std::optional<std::uint64_t> serial_number) {
    const nlohmann::json document = {
        {"schema_version", kJsonSchemaVersion},
        {"error",
         {{"kind", kind},
          {"message", std::move(message)},
          {"serial_number", serial_number ? nlohmann::json(*serial_number) : nlohmann::json(nullptr)}}}};
    return document.dump();
}

}  // namespace

// The library's callbacks for one device's update, turned into its state and
// events; a progress event only when the whole percentage grows, so a large
// image does not flood the streams.
class FirmwareUpdates::Progress final : public ov_sdk_client::FirmwareUpdateCallbacks {
public:
    Progress(FirmwareUpdates &owner, std::shared_ptr<Update> update, std::uint64_t serial_number)
        : owner_(owner), update_(std::move(update)), serial_number_(serial_number) {}

    void update_started(std::uint64_t total_bytes) override {
        set([&](DeviceState &s) {
            s.state = "sending";
            s.total_bytes = total_bytes;
        });
    }
    void update_progress(std::uint64_t bytes_sent) override {
        std::uint64_t percent = 0;
        {
            std::lock_guard lock(owner_.mutex_);
            DeviceState &s = state();
            s.bytes_sent = bytes_sent;
            // Example: with 2000000 total bytes, 1015000 sent gives 50 and 1020000 gives 51; only
            // the step from 50 to 51 publishes an event.
            percent = s.total_bytes == 0 ? 100 : bytes_sent * 100 / s.total_bytes;
        }
        // last_percent_ is touched only by this update's own thread, so it needs no lock.
        if (percent == last_percent_) return;
        last_percent_ = percent;
        owner_.changed(*update_, serial_number_);
    }
    void start_finalizing() override {
        set([](DeviceState &s) { s.state = "finalizing"; });
    }
    // The result is taken from the return value in run instead.
    void update_finished(ov_sdk_client::FirmwareUpdateResult) override {}

private:
    // at() finds the entry because start creates every device's state before its thread starts.
    DeviceState &state() { return update_->devices.at(serial_number_); }
    template <class Change>
    void set(Change change) {
        {
            std::lock_guard lock(owner_.mutex_);
            change(state());
        }
        // changed takes mutex_ itself, so it is called only after the scope above has released it.
        owner_.changed(*update_, serial_number_);
    }

    FirmwareUpdates &owner_;
    std::shared_ptr<Update> update_;
    std::uint64_t serial_number_;
    std::uint64_t last_percent_ = 0;
};

std::expected<nlohmann::json, UpdateRefusal> FirmwareUpdates::start(const std::vector<std::uint64_t> &serial_numbers,
                                                                     std::string image) {
    // Every device is known before any update starts, so a refusal changes nothing.
    for (const std::uint64_t serial_number : serial_numbers) {
        // Checked before the lock is taken, because known only reads the watcher. A 404 here
        // happens before any state is touched.
        auto known = actions_.known(serial_number);
        if (!known) return std::unexpected(UpdateRefusal{404, error_document(known.error())});
    }
    // A single copy of the image is shared by every device's thread.
    auto shared_image = std::make_shared<const std::string>(std::move(image));
    std::lock_guard lock(mutex_);
    for (const std::uint64_t serial_number : serial_numbers) {
        if (!busy_.contains(serial_number)) continue;
        return std::unexpected(UpdateRefusal{
            409, refusal("UpdateRunning",
                         fmt::format("A firmware update of device {} is already running",
                                     ov_sdk_client::format_serial_number(serial_number)),
                         serial_number)});
    }
    // The limit counts devices, not updates. Example: with max_running_ 4 and 3 devices busy, a
    // request for 2 more gives 5 > 4 and is refused with 503.
    if (busy_.size() + serial_numbers.size() > max_running_)
        return std::unexpected(UpdateRefusal{
            503, refusal("ServiceUnavailable", fmt::format("At most {} firmware updates run at once", max_running_),
                         std::nullopt)});
    auto update = std::make_shared<Update>();
    update->id = std::to_string(next_id_++);
    update->bytes = shared_image->size();
    for (const std::uint64_t serial_number : serial_numbers) {
        update->devices[serial_number] = DeviceState{};
        busy_.insert(serial_number);
    }
    // Removes finished updates, those with no busy device, until fewer than kKeptUpdates remain.
    // If every kept update is still running, the loop stops and the map grows past the limit.
    while (updates_.size() >= kKeptUpdates) {
        auto finished = std::ranges::find_if(updates_, [&](const auto &entry) {
            return std::ranges::none_of(entry.second->devices, [&](const auto &d) { return busy_.contains(d.first); });
        });
        if (finished == updates_.end()) break;
        updates_.erase(finished);
    }
    updates_[update->id] = update;
    // A finished thread has only its return left to make.
    std::erase_if(threads_, [&](std::jthread &thread) {
        if (!finished_.contains(thread.get_id())) return false;
        finished_.erase(thread.get_id());
        thread.join();
        return true;
    });
    for (const std::uint64_t serial_number : serial_numbers)
        threads_.emplace_back([this, update, serial_number, shared_image] { run(update, serial_number, shared_image); });
    return update_document(*update);
}

void FirmwareUpdates::run(std::shared_ptr<Update> update, std::uint64_t serial_number,
                          std::shared_ptr<const std::string> image) {
    // This publishes the device's initial state before connecting.
    changed(*update, serial_number);
    std::expected<void, Error> result;
    if (auto device = actions_.open(serial_number); !device) {
        result = std::unexpected(std::move(device.error()));
    } else {
        Progress progress(*this, update, serial_number);
        const std::span bytes(reinterpret_cast<const std::uint8_t *>(image->data()), image->size());
        // cancel_ is shared by every transfer, so stop interrupts all of them.
        if (auto sent = device->update_firmware_from_blob(bytes, progress, &cancel_); !sent) {
            Error error = Error::api(std::move(sent.error()));
            error.device = serial_number;
            result = std::unexpected(std::move(error));
        }
    }
    {
        std::lock_guard lock(mutex_);
        DeviceState &s = update->devices.at(serial_number);
        s.state = result ? "done" : "failed";
        if (!result) s.error = result.error();
        busy_.erase(serial_number);
    }
    changed(*update, serial_number);
    std::lock_guard lock(mutex_);
    // This is the thread's last step, after its final event, so start may join it without waiting.
    finished_.insert(std::this_thread::get_id());
}

nlohmann::json FirmwareUpdates::device_document(const Update &update, std::uint64_t serial_number) const {
    const DeviceState &s = update.devices.at(serial_number);
    // Until update_started reports a size, the image's size stands as the total.
    const std::uint64_t total = s.total_bytes != 0 ? s.total_bytes : update.bytes;
    nlohmann::json document = {{"serial_number", serial_number},
                               {"serial_number_text", ov_sdk_client::format_serial_number(serial_number)},
                               {"state", s.state},
                               {"bytes_sent", s.bytes_sent},
                               {"total_bytes", total},
                               {"percent", total == 0 ? (s.state == "done" ? 100 : 0) : s.bytes_sent * 100 / total}};
    document["error"] = s.error ? failure(*s.error) : nlohmann::json(nullptr);
    return document;
}

nlohmann::json FirmwareUpdates::update_document(const Update &update) const {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto &entry : update.devices) devices.push_back(device_document(update, entry.first));
    return {{"schema_version", kJsonSchemaVersion}, {"update_id", update.id}, {"bytes", update.bytes},
            {"devices", std::move(devices)}};
}

void FirmwareUpdates::changed(const Update &update, std::uint64_t serial_number) {
    nlohmann::json event;
    {
        std::lock_guard lock(mutex_);
        event = device_document(update, serial_number);
    }
    event["schema_version"] = kJsonSchemaVersion;
    event["time"] = utc_now();
    event["event"] = "firmware";
    event["update_id"] = update.id;
    // The event is published outside mutex_.
    publish_(event);
}

std::optional<nlohmann::json> FirmwareUpdates::find(const std::string &id) const {
    std::lock_guard lock(mutex_);
    const auto found = updates_.find(id);
    if (found == updates_.end()) return std::nullopt;
    return update_document(*found->second);
}

void FirmwareUpdates::stop() {
    cancel_.cancel();
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined outside it, when the vector is
        // cleared, because each thread's last steps take mutex_ too.
        threads.swap(threads_);
        finished_.clear();
    }
    threads.clear();
}

}  // namespace ov_client::serve
