// Request codes a simulated device answers, named for fault tables and
// request-log checks. The answer to a request carries the request code + 1.
// Written apart from the wire catalogue on purpose: the simulator is an
// independent oracle, so a wrong code in the catalogue fails against it
// (a test compares the handler table with the catalogue row by row).
#pragma once

#include <cstdint>

namespace ov_device_sim::command {

inline constexpr std::uint16_t kGetVersion = 1;
inline constexpr std::uint16_t kDeviceGetName = 3;
inline constexpr std::uint16_t kDeviceSetNickname = 5;
inline constexpr std::uint16_t kDeviceIdentify = 7;
inline constexpr std::uint16_t kGetFirmwareEan = 9;
inline constexpr std::uint16_t kGetFeatureEan = 11;
inline constexpr std::uint16_t kGetNumInterfaces = 13;
inline constexpr std::uint16_t kInterfaceGetNickname = 15;
inline constexpr std::uint16_t kInterfaceSetNickname = 17;
inline constexpr std::uint16_t kGetInterfaceStatus = 19;
inline constexpr std::uint16_t kInterfaceIdentify = 21;
inline constexpr std::uint16_t kInterfaceGetSupportedEthConfigs = 23;
inline constexpr std::uint16_t kInterfaceSetEthConfig = 25;
inline constexpr std::uint16_t kInterfaceGetEthConfig = 27;
inline constexpr std::uint16_t kGetSerialNumber = 29;
inline constexpr std::uint16_t kGetFirmwareVersion = 33;
inline constexpr std::uint16_t kGetBootloaderVersion = 37;
inline constexpr std::uint16_t kGetEan = 39;
inline constexpr std::uint16_t kGetPcbRevision = 41;
inline constexpr std::uint16_t kFirmwareUpdateStart = 49;
inline constexpr std::uint16_t kFirmwareUpdateSendChunk = 51;
inline constexpr std::uint16_t kFirmwareUpdateFinalize = 53;
inline constexpr std::uint16_t kGetManufacturingDate = 69;
inline constexpr std::uint16_t kInterfaceSendTc10Command = 77;
inline constexpr std::uint16_t kInterfaceGetTc10State = 79;
inline constexpr std::uint16_t kDeviceGetNickname = 81;

// The code a device answers with when it cannot serve a request.
inline constexpr std::uint16_t kErrorResponse = 0xBAAD;

}  // namespace ov_device_sim::command
