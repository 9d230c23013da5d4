/* Compiled alone as C11 with every warning an error: the header must stand
 * on its own, and the records must have the layout C callers rely on. */
#include "ov_api.h"
#include "ov_api.h"

#include <stddef.h>

_Static_assert(offsetof(ov_eth_interface_config_t, speeds) == 0, "speeds first");
_Static_assert(offsetof(ov_eth_interface_config_t, roles) == 4, "roles at 4");
_Static_assert(offsetof(ov_eth_interface_config_t, autoneg) == 8, "autoneg at 8");
_Static_assert(sizeof(((ov_eth_interface_config_t *)0)->autoneg) == 1, "autoneg is one byte");

_Static_assert(offsetof(ov_interface_status_t, struct_size) == 0, "struct_size first");
_Static_assert(offsetof(ov_interface_status_t, struct_version) == 8, "struct_version at 8");
_Static_assert(offsetof(ov_interface_status_t, interface_type) == 12, "interface_type at 12");
_Static_assert(offsetof(ov_interface_status_t, speed) == 16, "speed at 16");
_Static_assert(offsetof(ov_interface_status_t, role) == 20, "role at 20");
_Static_assert(offsetof(ov_interface_status_t, link_state) == 24, "link_state at 24");

_Static_assert(offsetof(ov_firmware_update_callbacks_t, user_data) == 0, "user_data first");
_Static_assert(offsetof(ov_firmware_update_callbacks_t, update_finished) == 4 * sizeof(void *),
               "update_finished last");

_Static_assert(sizeof(ov_api_status_t) == 4, "status is 32 bits");
_Static_assert((ov_api_status_t)-1 > 0, "status is unsigned");

