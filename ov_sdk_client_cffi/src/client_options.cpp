// ov_client_create_with_options: the C options record checked and turned
// into the client's options, and the client's events handed to the C
// callback as ov_event_t records.
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "handles.hpp"
#include "last_error.hpp"
#include "ov_sdk_client/host_port.hpp"
#include "status.hpp"

namespace {

// ov_client_create's timeout, also for options that leave it 0: a socket
// without a timeout would let a silent device block its caller for ever.
constexpr std::uint32_t kDefaultTcpTimeoutMs = 1337;

// A line without its line end.
std::string without_line_end(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// The record for one event, beside the strings it points into, which live
// as long as the callback runs.
struct CEvent {
    ov_event_t record{};
    std::string message;
    std::string address;
};

void fill(CEvent &out, const ov_sdk_client::Event &event) {
    using namespace ov_sdk_client;
    out.record.struct_size = sizeof(ov_event_t);
    out.message = without_line_end(standard_event_line(event));
    if (const auto *frame = std::get_if<FrameEvent>(&event)) {
        out.record.kind = OV_EVENT_FRAME;
        out.address = frame->peer.to_string();
        out.record.frame = frame->bytes.data();
        out.record.frame_size = frame->bytes.size();
        out.record.frame_direction =
            frame->direction == FrameEvent::Direction::Sent ? OV_FRAME_SENT : OV_FRAME_RECEIVED;
        out.record.serial_number = frame->serial_number.value_or(0);
    } else if (const auto *failed = std::get_if<DeviceOpenFailed>(&event)) {
        out.record.kind = OV_EVENT_DEVICE_OPEN_FAILED;
        out.record.status = ov_api::status_of(failed->error.kind);
        out.address = failed->address;
        // The printed line shows the error's debug form; a caller is better
        // served by its sentence, and by which device it was.
        out.message = failed->address.empty()
                          ? fmt::format("Failed to open a device: {}", error_message(failed->error))
                          : fmt::format("Failed to open {}: {}", failed->address, error_message(failed->error));
    } else if (std::holds_alternative<TimeoutNotSet>(event)) {
        out.record.kind = OV_EVENT_TIMEOUT_NOT_SET;
    } else if (std::holds_alternative<ConversionNotImplemented>(event)) {
        out.record.kind = OV_EVENT_CONVERSION_NOT_IMPLEMENTED;
    } else {
        out.record.kind = OV_EVENT_NO_INTERFACE_TO_BROWSE;
        out.message = "No network interface could be browsed";
    }
    out.record.message = out.message.c_str();
    out.record.address = out.address.c_str();
}

// The observer the options ask for: null when nobody is to hear anything,
// the standard one when only printing is, else one that calls back (and
// prints, unless asked not to).
ov_sdk_client::SharedObserver observer_of(const ov_client_options_t &options) {
    if (!options.event_callback)
        return options.print_nothing ? nullptr : ov_sdk_client::standard_observer();
    const auto callback = options.event_callback;
    void *const user_data = options.event_user_data;
    const bool print = !options.print_nothing;
    const bool frames = options.frame_events;
    return std::make_shared<const ov_sdk_client::Observer>(
        [=](const ov_sdk_client::Event &event) {
            if (print) ov_sdk_client::print_standard_event(event);
            if (!frames && std::holds_alternative<ov_sdk_client::FrameEvent>(event)) return;
            CEvent out;
            fill(out, event);
            callback(user_data, &out.record);
        });
}

std::vector<std::string> texts(const char *const *items, std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(items[i] ? items[i] : "");
    return out;
}

ov_api_status_t client_options(const ov_client_options_t *record, ov_sdk_client::ClientOptions &options) {
    if (!record || record->struct_size == 0)
        return ov_api::fail(OV_API_STATUS_INVALID_ARGUMENT, "No client options given");
    if (record->struct_size != sizeof(ov_client_options_t) ||
        record->struct_version != OV_CLIENT_OPTIONS_STRUCT_VERSION)
        return ov_api::fail(OV_API_STATUS_NOT_IMPLEMENTED,
                            fmt::format("Client options of size {} and version {} are not known",
                                        record->struct_size, record->struct_version));
    const std::uint32_t timeout_ms = record->tcp_timeout_ms ? record->tcp_timeout_ms : kDefaultTcpTimeoutMs;
    options.tcp_timeout = ov_sdk_client::Duration::from_millis(timeout_ms);
    for (const std::string &text : texts(record->addresses, record->address_count)) {
        auto address = ov_sdk_client::parse_host_port(text);
        if (!address)
            return ov_api::fail(OV_API_STATUS_INVALID_ARGUMENT,
                                fmt::format("Invalid address \"{}\": {}", text, address.error()));
        options.addresses.push_back(std::move(*address));
    }
    options.scan.interfaces = texts(record->interfaces, record->interface_count);
    options.observer = observer_of(*record);
    return OV_API_STATUS_SUCCESS;
}

}  // namespace

// Memory exhaustion is the one failure left to end the process, as in every
// other function of the interface.
ov_api_status_t ov_client_create_with_options(const ov_client_options_t *options,
                                              ov_client_t **client) noexcept {
    ov_sdk_client::ClientOptions made;
    if (const ov_api_status_t status = client_options(options, made); status != OV_API_STATUS_SUCCESS)
        return status;
    *client = new ov_client_t{ov_sdk_client::Client(std::move(made)), options->print_nothing};
    return OV_API_STATUS_SUCCESS;
}
