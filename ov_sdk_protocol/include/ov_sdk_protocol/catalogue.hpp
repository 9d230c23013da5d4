// The wire catalogue: every message of the device protocol (request code,
// answer code, short name, the protocol version that introduced it), the
// frame's constants and header, the link-mode bits and the EAN's text form.
// The packet layer, the client, the trace and the tools all read it here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ov_protocol.h"

namespace ov_sdk_protocol {

// One name per message, in the order of their request codes.
enum class MessageId : std::uint8_t {
    GetVersion,
    DeviceGetName,
    DeviceSetNickname,
    DeviceIdentify,
    GetFirmwareEan,
    GetFeatureEan,
    GetNumInterfaces,
    InterfaceGetNickname,
    InterfaceSetNickname,
    GetInterfaceStatus,
    InterfaceIdentify,
    InterfaceGetSupportedEthConfigs,
    InterfaceSetEthConfig,
    InterfaceGetEthConfig,
    GetSerialNumber,
    GetFirmwareVersion,
    GetBootloaderVersion,
    GetEan,
    GetPcbRevision,
    FirmwareUpdateStart,
    FirmwareUpdateSendChunk,
    FirmwareUpdateFinalize,
    GetManufacturingDate,
    InterfaceSendTc10Command,
    InterfaceGetTc10State,
    DeviceGetNickname,
};

struct Message {
    MessageId id;
    std::uint16_t request;
    // A device that cannot serve the request answers kErrorResponseCode instead.
    std::uint16_t answer;
    // Short, stable name, as traces and error texts show it.
    std::string_view name;
    // The first protocol version that has the message; get-version is asked
    // before any version is known.
    std::uint16_t since;
};

inline constexpr std::array<Message, 26> kMessages{{
    {MessageId::GetVersion, 1, 2, "get-version", 0},
    {MessageId::DeviceGetName, 3, 4, "get-name", 1},
    {MessageId::DeviceSetNickname, 5, 6, "set-nickname", 2},
    {MessageId::DeviceIdentify, 7, 8, "identify", 1},
    {MessageId::GetFirmwareEan, 9, 10, "get-firmware-ean", 1},
    {MessageId::GetFeatureEan, 11, 12, "get-feature-ean", 1},
    {MessageId::GetNumInterfaces, 13, 14, "get-num-interfaces", 1},
    {MessageId::InterfaceGetNickname, 15, 16, "interface-get-nickname", 1},
    {MessageId::InterfaceSetNickname, 17, 18, "interface-set-nickname", 1},
    {MessageId::GetInterfaceStatus, 19, 20, "interface-get-status", 1},
    {MessageId::InterfaceIdentify, 21, 22, "interface-identify", 1},
    {MessageId::InterfaceGetSupportedEthConfigs, 23, 24, "interface-get-supported-eth-configs", 1},
    {MessageId::InterfaceSetEthConfig, 25, 26, "interface-set-eth-config", 1},
    {MessageId::InterfaceGetEthConfig, 27, 28, "interface-get-eth-config", 1},
    {MessageId::GetSerialNumber, 29, 30, "get-serial-number", 1},
    {MessageId::GetFirmwareVersion, 33, 34, "get-firmware-version", 1},
    {MessageId::GetBootloaderVersion, 37, 38, "get-bootloader-version", 1},
    {MessageId::GetEan, 39, 40, "get-ean", 1},
    {MessageId::GetPcbRevision, 41, 42, "get-pcb-revision", 1},
    {MessageId::FirmwareUpdateStart, 49, 50, "firmware-update-start", 1},
    {MessageId::FirmwareUpdateSendChunk, 51, 52, "firmware-update-send-chunk", 1},
    {MessageId::FirmwareUpdateFinalize, 53, 54, "firmware-update-finalize", 1},
    {MessageId::GetManufacturingDate, 69, 70, "get-manufacturing-date", 1},
    {MessageId::InterfaceSendTc10Command, 77, 78, "interface-send-tc10-command", 2},
    {MessageId::InterfaceGetTc10State, 79, 80, "interface-get-tc10-state", 2},
    {MessageId::DeviceGetNickname, 81, 82, "get-nickname", 2},
}};

constexpr const Message &message(MessageId id) { return kMessages[static_cast<std::size_t>(id)]; }
constexpr std::uint16_t request_code(MessageId id) { return message(id).request; }

// The answer a device sends when it cannot serve a request.
inline constexpr std::uint16_t kErrorResponseCode = OV_ERROR_RESPONSE_CODE;

// The message a frame's command code belongs to, as its request or its
// answer; null for the error answer and for codes no message uses.
constexpr const Message *find_message(std::uint16_t code) {
    for (const Message &m : kMessages)
        if (m.request == code || m.answer == code) return &m;
    return nullptr;
}

// Frame: u16 command, u16 payload size (both little-endian), the payload.
inline constexpr std::size_t kFrameHeaderSize = 4;
// The header's u16 size bounds every payload.
inline constexpr std::size_t kMaxPayloadSize = 0xFFFF;

struct FrameHeader {
    std::uint16_t command;
    std::uint16_t payload_size;
};

// The header at the start of `bytes`, which holds at least kFrameHeaderSize.
constexpr FrameHeader decode_frame_header(std::span<const std::uint8_t> bytes) {
    return {static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)),
            static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8))};
}

// Link-mode bits of the wire's u16 bit set.
namespace link_mode {
inline constexpr std::uint32_t mbit10 = 0x001;
inline constexpr std::uint32_t mbit100 = 0x002;
inline constexpr std::uint32_t mbit1000 = 0x004;
inline constexpr std::uint32_t half_duplex = 0x040;
inline constexpr std::uint32_t full_duplex = 0x080;
inline constexpr std::uint32_t follower = 0x100;
inline constexpr std::uint32_t leader = 0x200;
inline constexpr std::uint32_t aneg = 0x400;
}  // namespace link_mode

// The EAN's 13 BCD digits as 2-5-5-1 groups, e.g. 40-12345-67890-1.
std::string format_ean(std::uint64_t ean);

}  // namespace ov_sdk_protocol
