// Conversion of packet-layer statuses into the typed layer's Error: the one
// place where the two version refusals get variants of their own.
#include "ov_sdk_protocol/error.hpp"

namespace ov_sdk_protocol {

Error Error::from_status(ov_protocol_status_t s) {
    switch (s) {
        case OV_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION:
            return unfamiliar_protocol_version();
        case OV_PROTOCOL_STATUS_NOT_IMPLEMENTED:
            return not_in_protocol_version();
        default:
            return protocol_status(s);
    }
}

}  // namespace ov_sdk_protocol
