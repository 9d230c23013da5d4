// What ov_client's commands produce: plain values, printed by nobody here.
// One output layer (output.hpp) renders them as text or JSON.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "ov_sdk_protocol/types.hpp"
#include "ov_sdk_protocol/unpack.hpp"

namespace ov_client {

// A value a device could not give; rendered as its fallback in text.
template <class T>
using Fetched = std::expected<T, ov_sdk_client::Error>;

struct ListedDevice {
    std::uint64_t position = 0;
    std::uint64_t serial_number = 0;
    std::uint64_t ean = 0;
    std::string address;
    std::string name;
    std::string nickname;  // empty when unset or unreadable
};

struct DeviceListing {
    std::vector<ListedDevice> devices;
};

// One text a device gave: a name or a nickname.
struct TextResult {
    enum class Field : std::uint8_t { Name, Nickname };
    Field field = Field::Name;
    std::string text;
};

struct DeviceInfo {
    std::uint64_t serial_number = 0;
    std::uint64_t ean = 0;
    Fetched<std::string> name;
    Fetched<std::string> nickname;
    Fetched<ov_sdk_protocol::ManufacturingDate> manufactured;
    Fetched<std::string> pcb_revision;
    Fetched<std::string> firmware_version;
    Fetched<std::string> bootloader_version;
};

struct InterfaceState {
    std::uint64_t index = 0;
    std::string nickname;
    ov_sdk_protocol::InterfaceStatus status;
};

// An interface whose state could not be read.
struct InterfaceFailure {
    std::uint64_t index = 0;
    ov_sdk_client::Error error;
};

// The interfaces read so far, in order; a command that stopped part-way
// still shows these. When every interface was tried, `failures` holds the
// ones that could not be read.
struct DeviceStatus {
    std::vector<InterfaceState> interfaces;
    std::vector<InterfaceFailure> failures;
    // The text blocks were written as the interfaces were read, in order
    // with the notices the reading gave; nothing is left to show.
    bool shown = false;
};

struct EthConfig {
    enum class Kind : std::uint8_t { Configured, Supported };
    Kind kind = Kind::Configured;
    ov_sdk_protocol::EthInterfaceConfig config;
};

// The interface answered that it has no such thing to report.
struct NotSupportedByInterface {};

struct Tc10State {
    ov_sdk_protocol::Tc10State state;
};

// An action that has nothing to show when it succeeds.
struct Done {};

struct FirmwareUpdated {
    std::uint64_t bytes = 0;
    // False for an update interrupted before finalize: the device keeps the
    // firmware it had.
    bool updated = true;
};

using Result = std::variant<Done, DeviceListing, TextResult, DeviceInfo, DeviceStatus, InterfaceState,
                            EthConfig, NotSupportedByInterface, Tc10State, FirmwareUpdated>;

// A command's outcome: what it has to show (even when it failed part-way,
// as a listing cut short does) and whether it succeeded.
struct Outcome {
    std::optional<Result> result;
    Status status;

    static Outcome of(Result result) { return {std::move(result), {}}; }
    static Outcome failed(Error error) { return {std::nullopt, std::unexpected(std::move(error))}; }
};

// One device's part in a command run over several devices at once.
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
    std::size_t failures() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(entries, [](const FleetEntry &e) { return !e.outcome.status; }));
    }
};

}  // namespace ov_client
