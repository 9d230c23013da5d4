/* Lists the devices on the local networks: EAN, serial number and name.
 *   cc -std=c11 list_devices.c $(pkg-config --cflags --libs ov_api) */
#include <inttypes.h>
#include <stdio.h>

#include <ov_api.h>

int main(void) {
    uint32_t major, minor, patch;
    ov_get_api_version(&major, &minor, &patch);
    printf("ov_api %" PRIu32 ".%" PRIu32 ".%" PRIu32 "\n", major, minor, patch);

    ov_client_t *client = ov_client_create();
    ov_device_list_t *devices = NULL;
    const ov_api_status_t status = ov_client_scan_for_devices(client, &devices);
    /* Destroyed right after the scan: a client's lists stay valid after it goes, and the device
       handles belong to the list. */
    ov_client_destroy(client);
    if (status != OV_API_STATUS_SUCCESS) {
        fprintf(stderr, "scan failed with status %" PRIu32 "\n", status);
        return 1;
    }

    ov_device_iterator_t *iterator = ov_device_iterator_create(devices);
    for (ov_device_t *device; (device = ov_device_iterator_next(iterator)) != NULL;) {
        uint64_t ean, serial_number;
        char ean_text[32], serial_text[32], name[128];
        ov_device_get_ean(device, &ean);
        ov_device_get_serial_number(device, &serial_number);
        ov_format_ean(ean, ean_text, sizeof ean_text);
        ov_format_serial_number(serial_number, serial_text, sizeof serial_text);
        /* On failure nothing was written to name, so a fallback fills it. A name needing more than
           128 bytes with its NUL lands here too, as OV_API_STATUS_BUFFER_TOO_SMALL. */
        if (ov_device_get_name(device, name, sizeof name) != OV_API_STATUS_SUCCESS)
            snprintf(name, sizeof name, "(no answer)");
        printf("%s %s %s\n", ean_text, serial_text, name);
    }
    /* The iterator must go before its list. Destroying the list then frees every device handle the
       loop used. */
    ov_device_iterator_destroy(iterator);
    ov_device_list_destroy(devices);
    return 0;
}
