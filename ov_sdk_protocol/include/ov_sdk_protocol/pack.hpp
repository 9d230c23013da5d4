// Typed request builders: each packs one request for the given protocol
// version straight into the caller's buffer and returns the frame as the
// leading part of that buffer. A buffer too small for the frame gives
// ProtocolStatus with OV_PROTOCOL_STATUS_BUFFER_TOO_SMALL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ov_sdk_protocol/error.hpp"
#include "ov_sdk_protocol/types.hpp"

namespace ov_sdk_protocol {

using Frame = std::span<const std::uint8_t>;
using PackResult = std::expected<Frame, Error>;
using Buffer = std::span<std::uint8_t>;

PackResult pack_get_version(Buffer buffer);
PackResult pack_get_device_name(std::uint32_t version, Buffer buffer);
PackResult pack_identify_device(std::uint32_t version, Buffer buffer);
PackResult pack_get_ean(std::uint32_t version, Buffer buffer);
PackResult pack_get_firmware_ean(std::uint32_t version, Buffer buffer);
PackResult pack_get_feature_ean(std::uint32_t version, Buffer buffer);
PackResult pack_get_serial_number(std::uint32_t version, Buffer buffer);
PackResult pack_get_firmware_version(std::uint32_t version, Buffer buffer);
PackResult pack_get_bootloader_version(std::uint32_t version, Buffer buffer);
PackResult pack_get_pcb_revision(std::uint32_t version, Buffer buffer);
PackResult pack_get_manufacturing_date(std::uint32_t version, Buffer buffer);
PackResult pack_get_num_interfaces(std::uint32_t version, Buffer buffer);
PackResult pack_get_device_nickname(std::uint32_t version, Buffer buffer);
// A nickname containing a NUL character fails with TextError before anything
// is built, whatever the version.
PackResult pack_set_device_nickname(std::uint32_t version, Buffer buffer,
                                    std::string_view nickname);

// Interface numbers: only the low 16 bits are sent.
PackResult pack_get_interface_nickname(std::uint32_t version, Buffer buffer,
                                       std::uint64_t interface);
PackResult pack_set_interface_nickname(std::uint32_t version, Buffer buffer,
                                       std::uint64_t interface, std::string_view nickname);
PackResult pack_get_interface_status(std::uint32_t version, Buffer buffer,
                                     std::uint64_t interface);
PackResult pack_identify_interface(std::uint32_t version, Buffer buffer, std::uint64_t interface);
PackResult pack_get_supported_eth_configs(std::uint32_t version, Buffer buffer,
                                          std::uint64_t interface);
PackResult pack_get_eth_config(std::uint32_t version, Buffer buffer, std::uint64_t interface);
PackResult pack_set_eth_config(std::uint32_t version, Buffer buffer, std::uint64_t interface,
                               EthInterfaceConfig config);
PackResult pack_interface_get_tc10_state(std::uint32_t version, Buffer buffer,
                                         std::uint64_t interface);
PackResult pack_interface_send_tc10_command(std::uint32_t version, Buffer buffer,
                                            std::uint64_t interface, Tc10Command command);

// The selector byte is always 0.
PackResult pack_firmware_update_start(std::uint32_t version, Buffer buffer,
                                      std::uint64_t image_size);
PackResult pack_firmware_update_send_chunk(std::uint32_t version, Buffer buffer,
                                           std::size_t chunk_index,
                                           std::span<const std::uint8_t> chunk);
PackResult pack_firmware_update_finalize(std::uint32_t version, Buffer buffer);

}  // namespace ov_sdk_protocol
