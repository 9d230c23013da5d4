/* The C interface without any device: version, text forms of EANs and
 * serial numbers, the buffer rules, and lookups and iterators on null lists
 * and on the empty list of a scan that finds nothing. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "ov_api.h"
#include "text_result.h"

/* The runtime version must match both the expected numbers and the header macros this test was
   compiled against. */
static void api_version(void *context) {
    (void)context;
    /* Each output starts at 9, a value none of the expected parts has, so a call that leaves an
       output unwritten fails its check. */
    uint32_t major = 9, minor = 9, patch = 9;
    ov_get_api_version(&major, &minor, &patch);
    CHECK_EQ(major, 0);
    CHECK_EQ(minor, 4);
    CHECK_EQ(patch, 0);
    /* Packs each version as major*10000 + minor*100 + patch, so 0.4.0 gives 400 on both sides; the
       packing stays unique only while minor and patch are below 100. */
    CHECK_EQ(OV_API_VERSION_MAJOR * 10000 + OV_API_VERSION_MINOR * 100 + OV_API_VERSION_PATCH,
             major * 10000 + minor * 100 + patch);
}

static ov_api_status_t format_ean(const void *ean, char *buffer, size_t size) {
    /* check_text_result hands its context through as const void *, so each case passes the address
       of its number and this reads it back as a uint64_t. */
    return ov_format_ean(*(const uint64_t *)ean, buffer, size);
}

static ov_api_status_t format_serial(const void *serial, char *buffer, size_t size) {
    return ov_format_serial_number(*(const uint64_t *)serial, buffer, size);
}

typedef struct number_text {
    uint64_t number;
    const char *text;
} number_text;

static void ean_text(void *context) {
    (void)context;
    /* As the cases show, the lowest 4 bits print as a decimal last group (0xA gives 10, 0xF gives
       15), the next two 20-bit groups as five hex digits each, and bits 44 to 55 as at least two
       hex digits: 0x4012345678901 splits into 40, 12345, 67890 and 1. */
    static const number_text cases[] = {
        {0, "00-00000-00000-0"},
        {0x4012345678901u, "40-12345-67890-1"},
        {0x00FFFFFFFFFFFFFFu, "fff-fffff-fffff-15"},
        {0xFF04012345678901u, "40-12345-67890-1"}, /* bits 56-63 ignored */
        {0x000ABCDEF012345Au, "ab-cdef0-12345-10"},
        {0x0000A0000B0000C3u, "0a-0000b-0000c-3"},
    };
    /* The expected text doubles as the label in failure reports, and every case runs through all
       the buffer-size rules, not only the exact-size call. */
    for (size_t i = 0; i < COUNT_OF(cases); ++i)
        check_text_result(format_ean, &cases[i].number, cases[i].text, cases[i].text);
}

static void serial_number_text(void *context) {
    (void)context;
    /* Serial numbers print in decimal, padded with zeros to seven digits; longer ones print whole,
       up to the 20 digits of UINT64_MAX. */
    static const number_text cases[] = {
        {0, "0000000"},
        {42, "0000042"},
        {1234567, "1234567"},
        {12345678, "12345678"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i)
        check_text_result(format_serial, &cases[i].number, cases[i].text, cases[i].text);
}

/* A null list must behave as an empty one: lookups find nothing, and an iterator over it can still
   be created. */
static void null_lists(void *context) {
    (void)context;
    CHECK(ov_device_list_find_by_index(0, NULL) == NULL);

    ov_device_iterator_t *devices = ov_device_iterator_create(NULL);
    REQUIRE(CHECK(devices != NULL));
    CHECK(ov_device_iterator_next(devices) == NULL);
    /* A second next after the end must keep returning null rather than restart or read past the
       list. */
    CHECK(ov_device_iterator_next(devices) == NULL);
    ov_device_iterator_destroy(devices);

    ov_interface_iterator_t *interfaces = ov_interface_iterator_create(NULL);
    REQUIRE(CHECK(interfaces != NULL));
    CHECK(ov_interface_iterator_next(interfaces) == NULL);
    CHECK(ov_interface_iterator_next(interfaces) == NULL);
    ov_interface_iterator_destroy(interfaces);
}

static double seconds_now(void) {
    struct timespec now;
    /* A monotonic clock, so a change of the wall clock during a scan cannot shrink or stretch the
       measured time. */
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Shared by both scan tests: every lookup and iteration on a list with no entries must come back
   null, whatever the search values. */
static void check_empty(ov_device_list_t *list) {
    const uint64_t ean = 0x4012345678901u;
    CHECK(ov_device_list_find_by_index(0, list) == NULL);
    CHECK(ov_device_list_find_by_info(NULL, 0, list) == NULL);
    /* A real EAN must miss just as a null one does. */
    CHECK(ov_device_list_find_by_info(&ean, 1000000, list) == NULL);
    ov_device_iterator_t *iterator = ov_device_iterator_create(list);
    CHECK(ov_device_iterator_next(iterator) == NULL);
    CHECK(ov_device_iterator_next(iterator) == NULL);
    ov_device_iterator_destroy(iterator);
}

/* Nothing announces in this network, so every scan succeeds with an empty
 * list after listening for its whole browse time. */
static void scans_without_devices(void *context) {
    ov_client_t *client = context;
    /* Each case sets a lower bound on the scan's duration: a 0 ms timeout may return at once, 2500
       ms must take at least 2.5 s, and the call without a timeout at least 1 s. */
    static const struct {
        bool with_timeout;
        uint32_t timeout_ms;
        double at_least;
    } cases[] = {{true, 0, 0.0}, {true, 2500, 2.5}, {false, 0, 1.0}};

    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_device_list_t *list = NULL;
        const double start = seconds_now();
        const ov_api_status_t status =
            cases[i].with_timeout
                ? ov_client_scan_for_devices_with_timeout(client, &list, cases[i].timeout_ms)
                : ov_client_scan_for_devices(client, &list);
        const double elapsed = seconds_now() - start;
        /* A failed scan or a null list skips the rest of the case, so check_empty never walks a
           list that does not exist. */
        if (!CHECK_EQ(status, OV_API_STATUS_SUCCESS) || !CHECK(list != NULL)) continue;
        /* Only a lower bound is checked; a slow scan passes, and a short one prints its time to
           help explain the failure. */
        if (!CHECK(elapsed >= cases[i].at_least))
            fprintf(stderr, "  scan %zu took %.3f s\n", i, elapsed);
        check_empty(list);
        ov_device_list_destroy(list);
    }
}

/* A list belongs to its caller, not to the client that scanned it. */
static void list_outlives_its_client(void *context) {
    (void)context;
    /* A client of its own, so destroying it here leaves the shared client in context usable for
       the other cases. */
    ov_client_t *other = ov_client_create();
    REQUIRE(CHECK(other != NULL));
    ov_device_list_t *list = NULL;
    REQUIRE(CHECK_EQ(ov_client_scan_for_devices_with_timeout(other, &list, 0),
                     OV_API_STATUS_SUCCESS));
    /* The client is destroyed before the list is read, so the checks below pass only if the list
       does not depend on it. */
    ov_client_destroy(other);
    check_empty(list);
    ov_device_list_destroy(list);
}

int main(void) {
    static const test_case cases[] = {
        {"api_version", api_version},
        {"ean_text", ean_text},
        {"serial_number_text", serial_number_text},
        {"null_lists", null_lists},
        {"scans_without_devices", scans_without_devices},
        {"list_outlives_its_client", list_outlives_its_client},
    };
    /* One client is passed as context to every case; only scans_without_devices uses it. */
    ov_client_t *client = ov_client_create();
    const int status = run_cases(cases, COUNT_OF(cases), client);
    ov_client_destroy(client);
    return status;
}
