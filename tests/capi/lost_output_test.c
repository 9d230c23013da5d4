/* The library's diagnostic lines go to the host program's standard output;
 * when that cannot take them, the scan still succeeds and the host lives on. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"

/* The second device speaks a newer protocol: every scan that meets it
 * writes a line about it. */
static const char fleet[] =
    "{ \"defaults\": { \"interfaces\": [] }, \"devices\": ["
    "  { \"serial_number\": 4000001 },"
    "  { \"serial_number\": 4000002, \"protocol_version\": 3 }"
    "] }";

static void scan_into_full_output(void *context) {
    (void)context;
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int saved = dup(STDOUT_FILENO);
    REQUIRE(CHECK(full >= 0 && saved >= 0));
    REQUIRE(CHECK(dup2(full, STDOUT_FILENO) == STDOUT_FILENO));
    ov_client_t *client = ov_client_create();
    ov_device_list_t *list = sim_scan(client, 1);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full);
    CHECK(list != NULL);
    if (list) ov_device_list_destroy(list);
    ov_client_destroy(client);
}

int main(int argc, char **argv) {
    /* Unbuffered, so that every line the library writes meets the full
     * device at once rather than in some later flush. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 2) {
        fprintf(stderr, "usage: %s OV_DEVICE_SIM\n", argv[0]);
        return 2;
    }
    sim simulator;
    if (!sim_start(&simulator, argv[1], fleet, 2)) return 1;
    static const test_case cases[] = {{"scan_into_full_output", scan_into_full_output}};
    const int status = run_cases(cases, COUNT_OF(cases), NULL);
    sim_stop(&simulator);
    return status;
}
