/* The C side of the Python benchmark: get-name round trips in a plain C
 * loop, called once per round on the device handle the Python side uses. */
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ov_api.h"

/* Nanoseconds taken by `count` get-name calls, or -1 when one fails. */
int64_t ov_bench_get_name_ns(ov_device_t *device, size_t count);

int64_t ov_bench_get_name_ns(ov_device_t *device, size_t count) {
    char name[128];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (size_t i = 0; i < count; ++i) {
        if (ov_device_get_name(device, name, sizeof name) != OV_API_STATUS_SUCCESS) return -1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (int64_t)(end.tv_sec - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
}
