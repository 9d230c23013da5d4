/* Scans where no interface can carry mDNS (the cable out): there is nothing
 * to find, so a C caller gets an empty list, not an error. */
#include "check.h"
#include "ov_api.h"

static void scans_find_nothing(void *context) {
    ov_client_t *client = context;
    static const struct {
        bool with_timeout;
        uint32_t timeout_ms;
    } cases[] = {{true, 0}, {true, 100}, {false, 0}};
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_device_list_t *list = NULL;
        const ov_api_status_t status =
            cases[i].with_timeout
                ? ov_client_scan_for_devices_with_timeout(client, &list, cases[i].timeout_ms)
                : ov_client_scan_for_devices(client, &list);
        CHECK_EQ(status, OV_API_STATUS_SUCCESS);
        CHECK(list != NULL);
        CHECK(ov_device_list_find_by_index(0, list) == NULL);
        ov_device_list_destroy(list);
    }
}

int main(void) {
    static const test_case cases[] = {{"scans_find_nothing", scans_find_nothing}};
    ov_client_t *client = ov_client_create();
    const int status = run_cases(cases, COUNT_OF(cases), client);
    ov_client_destroy(client);
    return status;
}
