/* Scans where no interface can carry mDNS: discovery itself fails, which a
 * C caller sees as a connection error with nothing stored. */
#include "check.h"
#include "ov_api.h"

static void scans_fail(void *context) {
    ov_client_t *client = context;
    static const struct {
        bool with_timeout;
        uint32_t timeout_ms;
    } cases[] = {{true, 0}, {true, 100}, {false, 0}};
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        static int marker;
        ov_device_list_t *const unset = (ov_device_list_t *)&marker;
        ov_device_list_t *list = unset;
        const ov_api_status_t status =
            cases[i].with_timeout
                ? ov_client_scan_for_devices_with_timeout(client, &list, cases[i].timeout_ms)
                : ov_client_scan_for_devices(client, &list);
        CHECK_EQ(status, OV_API_STATUS_CONNECTION_ERROR);
        CHECK(list == unset);
    }
}

int main(void) {
    static const test_case cases[] = {{"scans_fail", scans_fail}};
    ov_client_t *client = ov_client_create();
    const int status = run_cases(cases, COUNT_OF(cases), client);
    ov_client_destroy(client);
    return status;
}
