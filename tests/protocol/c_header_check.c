/* Builds one request frame through the packet layer from C11, so that the
 * packet layer's header stays usable from C programs. */
#include <stddef.h>
#include <stdint.h>

#include "ov_protocol.h"

size_t ov_c_build_set_eth_config_frame(uint8_t *out, size_t size);

size_t ov_c_build_set_eth_config_frame(uint8_t *out, size_t size) {
    ov_packet_t packet = {0};
    size_t written = 0;
    if (pack_interface_set_eth_config_request(OV_CURRENT_PROTOCOL_VERSION, &packet, 0, 0x0681) ==
            OV_PROTOCOL_STATUS_SUCCESS &&
        to_buffer(&packet, out, size) == OV_PROTOCOL_STATUS_SUCCESS) {
        written = (size_t)packet.length + 4;
    }
    free_packet(&packet);
    return written;
}
