// Typed response parsers: each parses one received frame (the slice holds at
// least the whole frame) and returns a typed value or the protocol Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ov_sdk_protocol/error.hpp"
#include "ov_sdk_protocol/service_status.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_sdk_protocol {

template <class T>
using Result = std::expected<T, Error>;
using Received = std::span<const std::uint8_t>;

// Seconds resolution holds every u64 up to 2^63 - 1; larger values are a
// ConversionError.
using ManufacturingDate = std::chrono::sys_seconds;

// Text of a 128-byte string buffer: the bytes up to the first NUL.
Result<std::string> string_from_bytes(std::span<const std::uint8_t, 128> buffer);

// A wire service status as an outcome: 0 is success, any other status is
// Error::Kind::Service carrying its typed form.
Result<void> service_status_into_result(std::uint32_t wire_status);

Result<std::uint16_t> unpack_get_version(Received frame);
Result<std::string> unpack_get_device_name(std::uint32_t version, Received frame);
Result<std::string> unpack_get_device_nickname(std::uint32_t version, Received frame);
Result<std::string> unpack_get_firmware_version(std::uint32_t version, Received frame);
Result<std::string> unpack_get_bootloader_version(std::uint32_t version, Received frame);
Result<std::string> unpack_get_pcb_revision(std::uint32_t version, Received frame);
Result<std::string> unpack_get_interface_nickname(std::uint32_t version, Received frame);
Result<std::uint64_t> unpack_get_ean(std::uint32_t version, Received frame);
Result<std::uint64_t> unpack_get_firmware_ean(std::uint32_t version, Received frame);
Result<std::uint64_t> unpack_get_feature_ean(std::uint32_t version, Received frame);
Result<std::uint64_t> unpack_get_serial_number(std::uint32_t version, Received frame);
Result<ManufacturingDate> unpack_get_manufacturing_date(std::uint32_t version, Received frame);
Result<std::uint16_t> unpack_get_num_interfaces(std::uint32_t version, Received frame);

// These return the device's status, Success included, for the caller to judge.
Result<ServiceStatus> unpack_identify_device(std::uint32_t version, Received frame);
Result<ServiceStatus> unpack_identify_interface(std::uint32_t version, Received frame);
Result<ServiceStatus> unpack_set_interface_nickname(std::uint32_t version, Received frame);
Result<ServiceStatus> unpack_set_eth_config(std::uint32_t version, Received frame);
Result<ServiceStatus> unpack_interface_send_tc10_command(std::uint32_t version, Received frame);
Result<ServiceStatus> unpack_firmware_update_finalize(std::uint32_t version, Received frame);

// These fail with Error::Kind::Service on a non-success status.
Result<void> unpack_set_device_nickname(std::uint32_t version, Received frame);
Result<EthInterfaceConfig> unpack_get_supported_eth_configs(std::uint32_t version,
                                                             Received frame);
Result<EthInterfaceConfig> unpack_get_eth_config(std::uint32_t version, Received frame);
Result<Tc10State> unpack_interface_get_tc10_state(std::uint32_t version, Received frame);

Result<InterfaceStatus> unpack_get_interface_status(std::uint32_t version, Received frame);
Result<std::uint64_t> unpack_firmware_update_start(std::uint32_t version, Received frame);
// A non-zero result gives ChunkRejected.
Result<void> unpack_firmware_update_send_chunk(std::uint32_t version, Received frame);

}  // namespace ov_sdk_protocol
