/* Clients made with options, against simulated devices that do not announce
 * themselves: devices reached by address only, events to a callback instead
 * of standard output, a chosen TCP timeout, the cause of each failure, and
 * firmware updates cancelled before finalize. */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"

/* Fixed ports, no announcements: only the address list reaches them. The
 * second never answers a name request, the third hangs up on it; the first
 * takes firmware in 256-byte chunks, slowly enough to be cancelled midway. */
static const char fleet[] =
    "{ \"defaults\": { \"interfaces\": [], \"announce\": { \"enabled\": false },"
    "                  \"firmware_output\": \"fw-{serial}.bin\" },"
    "  \"devices\": ["
    "  { \"serial_number\": 3100001, \"port\": 4701, \"chunk_size\": 256, \"chunk_latency_ms\": 20,"
    "    \"interfaces\": [ {} ] },"
    "  { \"serial_number\": 3100002, \"port\": 4702, \"faults\": ["
    "      { \"command\": 3, \"kind\": \"silent\" } ] },"
    "  { \"serial_number\": 3100003, \"port\": 4703, \"faults\": ["
    "      { \"command\": 3, \"kind\": \"close\" } ] }"
    "] }";

enum { kDevices = 3, kTimeoutMs = 300, kImageSize = 4096 };

/* 4799: nothing listens there. */
static const char *const addresses[] = {"127.0.0.1:4701", "127.0.0.1:4702", "127.0.0.1:4703",
                                        "127.0.0.1:4799"};

typedef struct events {
    atomic_int open_failed;
    ov_api_status_t status;
    char address[64];
    char message[256];
} events;

/* Scan events come from the scan's connection threads; only one device
 * fails, so one writer fills the texts. */
static void on_event(void *user_data, const ov_event_t *event) {
    events *seen = user_data;
    if (event->kind != OV_EVENT_DEVICE_OPEN_FAILED) return;
    if (atomic_fetch_add(&seen->open_failed, 1) != 0) return;
    seen->status = event->status;
    snprintf(seen->address, sizeof seen->address, "%s", event->address);
    snprintf(seen->message, sizeof seen->message, "%s", event->message);
}

static ov_client_options_t options_with(events *seen, bool print_nothing) {
    ov_client_options_t options;
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    options.struct_version = OV_CLIENT_OPTIONS_STRUCT_VERSION;
    options.tcp_timeout_ms = kTimeoutMs;
    options.addresses = addresses;
    options.address_count = COUNT_OF(addresses);
    options.event_callback = on_event;
    options.event_user_data = seen;
    options.print_nothing = print_nothing;
    return options;
}

static void last_message(char *text, size_t size) {
    size_t written = 0;
    if (ov_last_error_message(text, size, &written) != OV_API_STATUS_SUCCESS) snprintf(text, size, "?");
}

/* Standard output diverted to a file between the two calls, which return
 * what was written there. */
typedef struct capture {
    FILE *file;
    int saved;
} capture;

static capture capture_begin(void) {
    capture c = {tmpfile(), dup(STDOUT_FILENO)};
    fflush(stdout);
    dup2(fileno(c.file), STDOUT_FILENO);
    return c;
}

static void capture_end(capture c, char *output, size_t size) {
    fflush(stdout);
    dup2(c.saved, STDOUT_FILENO);
    close(c.saved);
    rewind(c.file);
    const size_t n = fread(output, 1, size - 1, c.file);
    output[n] = '\0';
    fclose(c.file);
}

static ov_device_list_t *scan_capturing_output(ov_client_t *client, char *output, size_t size) {
    const capture c = capture_begin();
    ov_device_list_t *list = NULL;
    const ov_api_status_t status = ov_client_scan_for_devices(client, &list);
    capture_end(c, output, size);
    CHECK_EQ(status, OV_API_STATUS_SUCCESS);
    return list;
}

/* The address list is opened instead of browsing; the one address where
 * nothing listens is an event to the callback, and reaches standard output
 * only when printing is left on. */
static void addresses_and_events(void *context) {
    (void)context;
    const struct {
        bool print_nothing;
        const char *printed;
    } cases[] = {
        {true, ""},
        {false, "Failed to connect to device NetworkError\n"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        events seen = {0};
        const ov_client_options_t options = options_with(&seen, cases[i].print_nothing);
        ov_client_t *client = NULL;
        REQUIRE(CHECK_EQ(ov_client_create_with_options(&options, &client), OV_API_STATUS_SUCCESS));
        char output[256];
        ov_device_list_t *list = scan_capturing_output(client, output, sizeof output);
        CHECK_EQ(device_count(list), kDevices);
        CHECK_STR(output, cases[i].printed);
        CHECK_EQ(atomic_load(&seen.open_failed), 1);
        CHECK_EQ(seen.status, OV_API_STATUS_NETWORK_ERROR);
        CHECK_STR(seen.address, "127.0.0.1:4799");
        CHECK_STR(seen.message, "Failed to open 127.0.0.1:4799: A network error occurred");
        ov_device_list_destroy(list);
        ov_client_destroy(client);
    }
}

/* The one line an interface function prints (for a status record of a
 * size it does not know) stays unprinted for a client asking for silence. */
static void quiet_interfaces(void *context) {
    (void)context;
    const struct {
        bool print_nothing;
        const char *printed;
    } cases[] = {{true, ""}, {false, "Error\n"}};
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        events seen = {0};
        const ov_client_options_t options = options_with(&seen, cases[i].print_nothing);
        ov_client_t *client = NULL;
        REQUIRE(CHECK_EQ(ov_client_create_with_options(&options, &client), OV_API_STATUS_SUCCESS));
        char output[256];
        ov_device_list_t *list = scan_capturing_output(client, output, sizeof output);
        ov_interface_list_t *interfaces = NULL;
        ov_device_t *device = ov_device_list_find_by_info(NULL, 3100001, list);
        if (CHECK(device != NULL) &&
            CHECK_EQ(ov_device_get_interfaces(device, &interfaces), OV_API_STATUS_SUCCESS)) {
            ov_interface_iterator_t *it = ov_interface_iterator_create(interfaces);
            ov_interface_t *interface = ov_interface_iterator_next(it);
            ov_interface_iterator_destroy(it);
            ov_interface_status_t status = {.struct_size = 16, .struct_version = 1};
            const capture c = capture_begin();
            const ov_api_status_t got = ov_interface_get_status(interface, &status);
            capture_end(c, output, sizeof output);
            CHECK_EQ(got, OV_API_STATUS_NOT_IMPLEMENTED);
            CHECK_STR(output, cases[i].printed);
            ov_interface_list_destroy(interfaces);
        }
        ov_device_list_destroy(list);
        ov_client_destroy(client);
    }
}

static ov_client_t *quiet_client(events *seen) {
    const ov_client_options_t options = options_with(seen, true);
    ov_client_t *client = NULL;
    if (ov_client_create_with_options(&options, &client) != OV_API_STATUS_SUCCESS) return NULL;
    return client;
}

static double seconds_since(const struct timespec *start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* A device that says nothing and one that hangs up fail with the same
 * status and text; the cause tells them apart. The silent one fails after
 * the chosen timeout, well before the default 1.337 s. */
static void causes(void *context) {
    (void)context;
    events seen = {0};
    ov_client_t *client = quiet_client(&seen);
    REQUIRE(CHECK(client != NULL));
    ov_device_list_t *list = NULL;
    REQUIRE(CHECK_EQ(ov_client_scan_for_devices(client, &list), OV_API_STATUS_SUCCESS));
    const struct {
        uint64_t serial_number;
        uint32_t cause;
        double at_least, at_most;
    } cases[] = {
        {3100002, OV_ERROR_CAUSE_TIMEOUT, 0.25, 1.0},
        {3100003, OV_ERROR_CAUSE_CONNECTION_CLOSED, 0.0, 0.25},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_device_t *device = ov_device_list_find_by_info(NULL, cases[i].serial_number, list);
        if (!CHECK(device != NULL)) continue;
        char name[128], message[256];
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        CHECK_EQ(ov_device_get_name(device, name, sizeof name), OV_API_STATUS_TCP_STREAM_READ_ERROR);
        const double took = seconds_since(&start);
        CHECK_EQ(ov_last_error_cause(), cases[i].cause);
        last_message(message, sizeof message);
        CHECK_STR(message, "Failed to read from a TCP stream with error: Failed to read packet header");
        if (!CHECK(took >= cases[i].at_least && took <= cases[i].at_most))
            fprintf(stderr, "  device %" PRIu64 " took %.3f s\n", cases[i].serial_number, took);
    }
    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

static void *read_last_error_elsewhere(void *out) {
    last_message(out, 64);
    return NULL;
}

/* Options the library refuses, each with its status and its text; the text
 * belongs to the failing thread, and a buffer too small gets nothing but
 * the size needed. */
static void refused_options(void *context) {
    (void)context;
    ov_client_options_t bad_address = options_with(NULL, true);
    static const char *const not_an_address[] = {"127.0.0.1"};
    bad_address.addresses = not_an_address;
    bad_address.address_count = 1;
    ov_client_options_t other_size = options_with(NULL, true);
    other_size.struct_size = sizeof other_size - 8;
    ov_client_options_t other_version = options_with(NULL, true);
    other_version.struct_version = 2;
    const struct {
        const ov_client_options_t *options;
        ov_api_status_t status;
        const char *message;
    } cases[] = {
        {NULL, OV_API_STATUS_INVALID_ARGUMENT, "No client options given"},
        {&bad_address, OV_API_STATUS_INVALID_ARGUMENT, "Invalid address \"127.0.0.1\": port missing"},
        {&other_size, OV_API_STATUS_NOT_IMPLEMENTED, NULL},
        {&other_version, OV_API_STATUS_NOT_IMPLEMENTED, NULL},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_client_t *client = (ov_client_t *)&cases[i];
        char message[256];
        CHECK_EQ(ov_client_create_with_options(cases[i].options, &client), cases[i].status);
        CHECK(client == (ov_client_t *)&cases[i]);
        last_message(message, sizeof message);
        if (cases[i].message) CHECK_STR(message, cases[i].message);
        else CHECK(strstr(message, "Client options of size") == message);
    }

    char small[4];
    memset(small, UNTOUCHED, sizeof small);
    size_t written = 0;
    CHECK_EQ(ov_last_error_message(small, sizeof small, &written), OV_API_STATUS_BUFFER_TOO_SMALL);
    CHECK(written > sizeof small);
    CHECK_EQ((unsigned char)small[0], UNTOUCHED);

    char elsewhere[64] = "?";
    pthread_t thread;
    REQUIRE(CHECK(pthread_create(&thread, NULL, read_last_error_elsewhere, elsewhere) == 0));
    pthread_join(thread, NULL);
    CHECK_STR(elsewhere, "");
}

/* ---- Cancelled updates ---- */

typedef struct update {
    ov_device_t *device;
    ov_cancel_token_t *token;
    const uint8_t *image;
    atomic_size_t sent;
    size_t cancel_after; /* bytes; 0: the progress callback never cancels */
    ov_api_status_t status;
    char message[64]; /* the updating thread's last error */
} update;

static void on_progress(void *user_data, size_t sent) {
    update *u = user_data;
    atomic_store(&u->sent, sent);
    if (u->cancel_after && sent >= u->cancel_after) ov_cancel_token_cancel(u->token);
}

static void *run_update(void *context) {
    update *u = context;
    const ov_firmware_update_callbacks_t callbacks = {u, NULL, on_progress, NULL, NULL};
    u->status = ov_device_update_firmware_from_blob_cancellable(u->device, u->image, kImageSize,
                                                                &callbacks, u->token);
    last_message(u->message, sizeof u->message);
    return NULL;
}

static bool image_file_exists(const sim *simulator) {
    char path[128];
    return access(sim_path(simulator, "fw-3100001.bin", path, sizeof path), F_OK) == 0;
}

/* Cancelled from the progress callback and from another thread, an update
 * stops at the next chunk and is never finalized (the device writes no
 * image); an update whose token stays unset runs to its end. */
static void cancelled_updates(void *context) {
    const sim *simulator = context;
    events seen = {0};
    ov_client_t *client = quiet_client(&seen);
    REQUIRE(CHECK(client != NULL));
    ov_device_list_t *list = NULL;
    REQUIRE(CHECK_EQ(ov_client_scan_for_devices(client, &list), OV_API_STATUS_SUCCESS));
    static uint8_t image[kImageSize];
    for (size_t i = 0; i < sizeof image; ++i) image[i] = (uint8_t)(i * 7);

    enum { kFromCallback, kFromThread, kNotCancelled };
    for (int how = kFromCallback; how <= kNotCancelled; ++how) {
        update u = {.device = ov_device_list_find_by_info(NULL, 3100001, list),
                    .token = ov_cancel_token_create(),
                    .image = image,
                    .cancel_after = how == kFromCallback ? 512 : 0};
        REQUIRE(CHECK(u.device != NULL));
        pthread_t thread;
        REQUIRE(CHECK(pthread_create(&thread, NULL, run_update, &u) == 0));
        if (how == kFromThread) {
            for (int waited = 0; atomic_load(&u.sent) < 512 && waited < 5000; waited += 5)
                nanosleep(&(struct timespec){.tv_nsec = 5 * 1000 * 1000}, NULL);
            ov_cancel_token_cancel(u.token);
        }
        pthread_join(thread, NULL);
        const size_t sent = atomic_load(&u.sent);
        if (how == kNotCancelled) {
            CHECK_EQ(u.status, OV_API_STATUS_SUCCESS);
            CHECK_EQ(sent, kImageSize);
            CHECK(image_file_exists(simulator));
        } else {
            CHECK_EQ(u.status, OV_API_STATUS_CANCELLED);
            CHECK_STR(u.message, "Interrupted");
            CHECK(sent >= 512 && sent < kImageSize);
            CHECK(!image_file_exists(simulator));
            CHECK(ov_cancel_token_is_cancelled(u.token));
        }
        ov_cancel_token_destroy(u.token);
    }
    ov_device_list_destroy(list);
    ov_client_destroy(client);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OV_DEVICE_SIM\n", argv[0]);
        return 2;
    }
    sim simulator;
    if (!sim_start(&simulator, argv[1], fleet, kDevices)) return 1;
    static const test_case cases[] = {
        {"addresses_and_events", addresses_and_events},
        {"causes", causes},
        {"refused_options", refused_options},
        {"quiet_interfaces", quiet_interfaces},
        {"cancelled_updates", cancelled_updates},
    };
    const int status = run_cases(cases, COUNT_OF(cases), &simulator);
    sim_stop(&simulator);
    return status;
}
