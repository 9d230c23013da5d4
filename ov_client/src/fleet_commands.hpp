// The commands that run over several devices at once (several serial
// numbers or positions, or --all): firmware update, interface configuration,
// identity and status. Each device gets its own outcome; one device's
// failure never stops the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "args.hpp"
#include "device.hpp"
#include "results.hpp"

namespace ov_client {

struct FleetEntry {
    std::uint64_t position = 0;
    std::uint64_t serial_number = 0;
    Outcome outcome;
    // Set for a device named by address that could not be opened: it has
    // no position and no serial number, and its outcome is its failure.
    std::string address;
};

// A selected device that is one already selected (the same EAN and serial
// number, reached through another address or announcement): it is not
// worked on a second time.
struct SameDevice {
    std::uint64_t position = 0;
    std::uint64_t serial_number = 0;
    std::uint64_t same_as = 0;  // position of the entry that stands for it
};

// In the order the devices were named (list order for --all).
struct FleetReport {
    std::vector<FleetEntry> entries;
    // The signal that interrupted the run, 0 when none did.
    int interrupted_by = 0;
    std::vector<SameDevice> duplicates;
    std::size_t failures() const;
};

// The named devices, by serial number or by position; the first that is not
// there fails the whole selection before anything runs, and so does a
// selection of no device at all (NoDeviceFound).
std::expected<std::vector<const ov_sdk_client::Device *>, Error> select_devices(
    const DeviceList &devices, const FleetSelection &selection, bool index);

// Runs the command on every selected device, at most fleet.parallel at a
// time; firmware progress is drawn on standard error as it goes.
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const DeviceCommands &command);
std::expected<FleetReport, Error> run_fleet(const DeviceList &devices, const InterfaceCommands &command);

}  // namespace ov_client
