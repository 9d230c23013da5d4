// The device operations, one name for each: what a trace shows, what error
// texts show, and the command code of its request (the answer's code is the
// request's + 1, or the error-response code).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ov_sdk_protocol/catalogue.hpp"

namespace ov_sdk_client {

enum class Operation : std::uint8_t {
    GetVersion,
    GetEan,
    GetSerialNumber,
    GetName,
    GetNickname,
    SetNickname,
    GetNumInterfaces,
    GetFeatureEan,
    GetFirmwareEan,
    GetPcbRevision,
    GetFirmwareVersion,
    GetBootloaderVersion,
    GetManufacturingDate,
    Identify,
    InterfaceGetStatus,
    InterfaceGetNickname,
    InterfaceSetNickname,
    InterfaceGetEthConfig,
    InterfaceSetEthConfig,
    InterfaceGetSupportedEthConfigs,
    InterfaceGetTc10State,
    InterfaceSendTc10Command,
    InterfaceIdentify,
    FirmwareUpdateStart,
    FirmwareUpdateSendChunk,
    FirmwareUpdateFinalize,
};

struct OperationInfo {
    // Short, stable name: "get-name", "interface-set-eth-config".
    std::string_view name;
    // Code of the request frame.
    std::uint16_t command;
    // The label error texts have always carried ("Failed to send {} request").
    std::string_view label;
};

const OperationInfo &operation_info(Operation operation);

// Code of the answer a device sends when it cannot serve a request.
inline constexpr std::uint16_t kErrorResponseCommand = ov_sdk_protocol::kErrorResponseCode;

// The name of any frame's command code: the operation's name for its request
// and its answer alike, "error response" for the error answer; absent for a
// code no operation uses. `is_response` tells which of the two a code is.
std::optional<std::string_view> command_name(std::uint16_t command, bool *is_response = nullptr);

}  // namespace ov_sdk_client
