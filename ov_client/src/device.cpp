// The `device` commands: device selection, the identity and status of a
// device, actions and firmware update.
#include "device.hpp"

#include <optional>

#include "command_table.hpp"

namespace ov_client {

namespace {

using ov_sdk_client::Device;

// Wraps a client call that returns text: a failed call becomes an ApiError outcome with no result,
// a successful one a TextResult tagged with the field it answers, name or nickname.
Outcome text(std::expected<std::string, ov_sdk_client::Error> value, TextResult::Field field) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(TextResult{field, std::move(*value)});
}

// The same for client calls without a value: success yields Done, failure an ApiError carrying the
// client error unchanged.
Outcome done(std::expected<void, ov_sdk_client::Error> value) {
    if (!value) return Outcome::failed(Error::api(std::move(value.error())));
    return Outcome::of(Done{});
}

}  // namespace

// The returned pointer points into `devices`, so it is valid only while that list is neither
// changed nor destroyed. Serial numbers are compared one by one, and the first match in list order
// wins.
std::expected<const Device *, Error> select_device(const DeviceList &devices, std::uint64_t device,
                                                   bool index) {
    if (index) {
        // With three devices, positions 0 to 2 are valid and device 3 gives InvalidIndex(3).
        if (device >= devices.size()) return std::unexpected(Error::invalid_index(device));
        return &devices[device];
    }
    for (const Device &candidate : devices)
        if (candidate.get_serial_number() == device) return &candidate;
    return std::unexpected(Error::device_not_found(device));
}

std::expected<InterfaceState, Error> read_interface_state(const ov_sdk_client::Interface &interface,
                                                          std::uint64_t k) {
    // The nickname is requested first; when it fails, the status is never requested.
    auto nickname = api_result(interface.get_nickname());
    if (!nickname) return std::unexpected(std::move(nickname.error()));
    auto status = api_result(interface.get_status());
    if (!status) return std::unexpected(std::move(status.error()));
    // `k` is stored in the result so each interface keeps its own position even when interfaces
    // before it failed and were left out.
    return InterfaceState{k, std::move(*nickname), *status};
}

Outcome list_devices(const DeviceList &devices) {
    DeviceListing listing;
    // `i` is the list position, the same number select_device takes when `index` is set.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device &device = devices[i];
        auto name = api_result(device.get_name());
        // The listing built so far travels with the error, so the devices before the failing one
        // can still be shown.
        if (!name) return {std::move(listing), std::unexpected(std::move(name.error()))};
        listing.devices.push_back(ListedDevice{i, device.get_serial_number(), device.get_ean(),
                                               device.address().to_string(), std::move(*name),
                                               device.get_nickname().value_or("")});
    }
    return Outcome::of(std::move(listing));
}

namespace device {

Outcome handle_command(const DeviceList &devices, const DeviceCommands &command,
                       ov_sdk_client::FirmwareUpdateCallbacks &display, const StatusReading &reading,
                       const ov_sdk_client::CancelToken *cancel) {
    // A failed selection ends the command before any request reaches a device.
    auto selected = select_device(devices, command.device, command.index);
    if (!selected) return Outcome::failed(std::move(selected.error()));
    return run_on(**selected, command, display, reading, cancel);
}

Outcome run_on(const Device &device, const DeviceCommands &command,
               ov_sdk_client::FirmwareUpdateCallbacks &display, const StatusReading &reading,
               const ov_sdk_client::CancelToken *cancel) {
    // The display, status reading and cancel token are bundled into one Run for the subcommand
    // function.
    return run_device_command(device, command.operation, Run{display, reading, cancel});
}

Outcome get_name(const Device &device, const device_command::GetName &, const Run &) {
    return text(device.get_name(), TextResult::Field::Name);
}

Outcome get_nickname(const Device &device, const device_command::GetNickname &, const Run &) {
    return text(device.get_nickname(), TextResult::Field::Nickname);
}

Outcome set_nickname(const Device &device, const device_command::SetNickname &command, const Run &) {
    return done(device.set_nickname(command.new_nickname));
}

Outcome reset_nickname(const Device &device, const device_command::ResetNickname &, const Run &) {
    return done(device.reset_nickname());
}

Outcome identify(const Device &device, const device_command::Identify &, const Run &) {
    return done(device.identify());
}

Outcome get_info(const Device &device, const device_command::GetInfo &, const Run &) {
    // The outcome always succeeds. Each field holds what its call returned, so a failed name or
    // nickname request is recorded in that field instead of failing the command.
    DeviceInfo info;
    info.serial_number = device.get_serial_number();
    info.ean = device.get_ean();
    info.name = device.get_name();
    info.nickname = device.get_nickname();
    info.manufactured = device.get_manufacturing_date();
    info.pcb_revision = device.get_pcb_revision();
    info.firmware_version = device.get_firmware_version();
    info.bootloader_version = device.get_bootloader_version();
    return Outcome::of(std::move(info));
}

Outcome get_status(const Device &device, const device_command::GetStatus &, const Run &run) {
    const StatusReading &reading = run.reading;
    auto interfaces = api_result(device.get_interfaces());
    // Without the interface list there is nothing to report, so no partial status is returned.
    if (!interfaces) return Outcome::failed(std::move(interfaces.error()));
    DeviceStatus status;
    // `shown` records whether the callback has already shown the interfaces as they were read.
    status.shown = static_cast<bool>(reading.on_interface);
    std::optional<Error> first_failure;
    // Interfaces 0, 1 and 2 with 1 failing: without every_interface, the command stops with
    // interface 0 and the error. With every_interface, it yields interfaces 0 and 2, the failure
    // entry for 1, and interface 1's error as the outcome's error.
    for (std::uint64_t k = 0; k < interfaces->size(); ++k) {
        auto state = read_interface_state((*interfaces)[k], k);
        if (!state) {
            if (!reading.every_interface) return {std::move(status), std::unexpected(std::move(state.error()))};
            status.failures.push_back({k, state.error().client});
            if (!first_failure) first_failure = std::move(state.error());
            continue;
        }
        // The callback runs before the state is moved into the list, while `*state` is still
        // intact.
        if (reading.on_interface) reading.on_interface(*state);
        status.interfaces.push_back(std::move(*state));
    }
    if (first_failure) return {std::move(status), std::unexpected(std::move(*first_failure))};
    return Outcome::of(std::move(status));
}

Outcome update_firmware(const Device &device, const device_command::UpdateFirmware &command,
                        const Run &run) {
    // Forwards every callback to run.display unchanged and only records the total from
    // update_started. That lets a cancelled update still report how many bytes it had to send. If
    // the update fails before update_started, `bytes` stays 0.
    struct Counting : ov_sdk_client::FirmwareUpdateCallbacks {
        explicit Counting(ov_sdk_client::FirmwareUpdateCallbacks &next) : next(next) {}
        void update_started(std::uint64_t total) override {
            bytes = total;
            next.update_started(total);
        }
        void update_progress(std::uint64_t sent) override { next.update_progress(sent); }
        void start_finalizing() override { next.start_finalizing(); }
        void update_finished(ov_sdk_client::FirmwareUpdateResult result) override {
            next.update_finished(result);
        }
        ov_sdk_client::FirmwareUpdateCallbacks &next;
        std::uint64_t bytes = 0;
    } counting(run.display);
    if (auto updated = device.update_firmware_from_path(command.firmware_path, counting, run.cancel); !updated) {
        // A cancelled update keeps a FirmwareUpdated result marked unfinished alongside the error.
        // Any other failure returns no result.
        if (updated.error().kind == ov_sdk_client::Error::Kind::Cancelled)
            return {FirmwareUpdated{counting.bytes, false}, std::unexpected(Error::api(std::move(updated.error())))};
        return Outcome::failed(Error::api(std::move(updated.error())));
    }
    return Outcome::of(FirmwareUpdated{counting.bytes});
}

}  // namespace device

}  // namespace ov_client
