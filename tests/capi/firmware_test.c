/* Firmware updates against simulated devices, from memory and from files:
 * which callbacks run with what, the image the device ends up with, and the
 * status of each way an update can fail. */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"

/* Each device asks for 1024-byte chunks unless said otherwise, and writes
 * what it received to fw-<serial>.bin in the simulator's folder. */
static const char fleet[] =
    "{ \"defaults\": { \"firmware_output\": \"fw-{serial}.bin\", \"interfaces\": [] },"
    "  \"devices\": ["
    "  { \"serial_number\": 3000001 },"
    "  { \"serial_number\": 3000002, \"finalize_status\": 3 },"
    "  { \"serial_number\": 3000003, \"chunk_size\": 0 },"
    "  { \"serial_number\": 3000004, \"faults\": ["
    "      { \"command\": 51, \"kind\": \"reject_chunk\", \"value\": 1 } ] },"
    "  { \"serial_number\": 3000005, \"faults\": ["
    "      { \"command\": 53, \"kind\": \"error_response\" } ] },"
    "  { \"serial_number\": 3000006, \"faults\": ["
    "      { \"command\": 51, \"kind\": \"close_after_chunk\", \"value\": 0 } ] }"
    "] }";

/* Six fleet entries. The 3000-byte image with 1024-byte chunks gives progress at 1024, 2048 and
   3000. */
enum { kDevices = 6, kImageSize = 3000 };

/* Filled once in main and shared by every case. image is the data every update sends. */
typedef struct fixture {
    sim *simulator;
    ov_device_list_t *list;
    uint8_t image[kImageSize];
} fixture;

/* The callbacks append what they were told to a log text. */
typedef struct log_text {
    /* Appends stop at this size: snprintf truncates and keeps the text terminated. */
    char text[512];
} log_text;

/* Formats one number onto the end of the text, found by strlen, so each log must start as an empty
   string. The format must take at most one uint64_t conversion. Callbacks without a number pass 0,
   which a format without a conversion ignores. */
static void append(void *user_data, const char *format, uint64_t number) {
    log_text *log = user_data;
    const size_t used = strlen(log->text);
    snprintf(log->text + used, sizeof log->text - used, format, number);
}

/* The size_t total is converted to uint64_t through append's parameter before PRIu64 reads it. */
static void on_started(void *user_data, size_t total) {
    append(user_data, "started %" PRIu64 ";", total);
}
static void on_progress(void *user_data, size_t sent) {
    append(user_data, "progress %" PRIu64 ";", sent);
}
static void on_finalizing(void *user_data) { append(user_data, "finalizing;", 0); }
/* The uint32_t result is widened the same way, so "finished 0" is a result of zero. */
static void on_finished(void *user_data, uint32_t result) {
    append(user_data, "finished %" PRIu64 ";", result);
}

/* Fills the record by position: user_data first, then the started, progress, finalizing and
   finished callbacks. The partial and none records below use the same order. */
static ov_firmware_update_callbacks_t full_record(log_text *log) {
    return (ov_firmware_update_callbacks_t){log, on_started, on_progress, on_finalizing, on_finished};
}

/* Looks up by serial number alone, which works because every serial in this fleet is distinct. */
static ov_device_t *device(fixture *f, uint64_t serial_number) {
    return ov_device_list_find_by_info(NULL, serial_number, f->list);
}

/* True when the device's image file holds exactly `size` bytes of `image`. */
static bool device_received(fixture *f, uint64_t serial_number, const uint8_t *image, size_t size) {
    char name[64], path[128];
    snprintf(name, sizeof name, "fw-%07" PRIu64 ".bin", serial_number);
    FILE *file = fopen(sim_path(f->simulator, name, path, sizeof path), "rb");
    if (!file) return false;
    /* One byte larger than any image, so a file longer than size reads back as n greater than size
       and fails. */
    uint8_t received[kImageSize + 1];
    const size_t n = fread(received, 1, sizeof received, file);
    fclose(file);
    /* Removed whether or not it matched, so the next check sees only the next update's output. */
    remove(path);
    return n == size && memcmp(received, image, size) == 0;
}

/* Progress reports the running byte count after each 1024-byte chunk. The third chunk carries the
   last 952 bytes, bringing the total to 3000. */
#define FULL_LOG_3000                                                                    \
    "started 3000;progress 1024;progress 2048;progress 3000;finalizing;finished 0;"

/* Every row updates device 3000001 with the whole image. Null callbacks are skipped, and a null
   record is accepted, while the device still receives every byte. */
static void callback_records(void *context) {
    fixture *f = context;
    log_text log = {""};
    const ov_firmware_update_callbacks_t full = full_record(&log);
    const ov_firmware_update_callbacks_t partial = {&log, on_started, NULL, on_finalizing,
                                                    on_finished};
    const ov_firmware_update_callbacks_t none = {&log, NULL, NULL, NULL, NULL};
    const struct {
        const char *what;
        const ov_firmware_update_callbacks_t *record;
        const char *log;
    } cases[] = {
        {"full record", &full, FULL_LOG_3000},
        {"record without progress", &partial, "started 3000;finalizing;finished 0;"},
        {"record of null pointers", &none, ""},
        {"null record", NULL, ""},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* Cleared for each row, because append always writes after the existing text. */
        log.text[0] = '\0';
        if (!CHECK_EQ(ov_device_update_firmware_from_blob(device(f, 3000001), f->image, kImageSize,
                                                          cases[i].record),
                      OV_API_STATUS_SUCCESS) ||
            !CHECK_STR(log.text, cases[i].log) ||
            !CHECK(device_received(f, 3000001, f->image, kImageSize)))
            fprintf(stderr, "  with %s\n", cases[i].what);
    }

    log.text[0] = '\0';
    /* An empty NULL blob still runs the update: it starts with 0, reports no progress and
       finalizes. device_received with size 0 expects an empty file. */
    CHECK_EQ(ov_device_update_firmware_from_blob(device(f, 3000001), NULL, 0, &full),
             OV_API_STATUS_SUCCESS);
    CHECK_STR(log.text, "started 0;finalizing;finished 0;");
    CHECK(device_received(f, 3000001, f->image, 0));
}

/* True only when every byte was written and fclose succeeded. fclose runs even after a short
   write. */
static bool write_image(const char *path, const uint8_t *image, size_t size) {
    FILE *file = fopen(path, "wb");
    if (!file) return false;
    const bool ok = fwrite(image, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

/* The path is opened by its bytes: a name that is not UTF-8 names its own
 * file, never the one its text form (with U+FFFD) would name. Only a regular
 * file is read, one whose size the start request can carry, and without
 * waiting for a FIFO's writer. A file that cannot be opened or read fails
 * before the device is asked: no callback runs. */
static void from_path(void *context) {
    /* raw_path holds 2000 bytes and decoy_path 1500, so opening the decoy instead of the raw name
       shows up as a received size of 1500. unmatched_path and missing_path are never created. */
    fixture *f = context;
    char image_path[128], raw_path[128], decoy_path[128], unmatched_path[128], missing_path[128],
        fifo_path[128], huge_path[128];
    sim_path(f->simulator, "image.bin", image_path, sizeof image_path);
    sim_path(f->simulator, "fw-\xFF.bin", raw_path, sizeof raw_path);
    sim_path(f->simulator, "fw-\xEF\xBF\xBD.bin", decoy_path, sizeof decoy_path);
    sim_path(f->simulator, "fw-\xFE.bin", unmatched_path, sizeof unmatched_path);
    sim_path(f->simulator, "missing.bin", missing_path, sizeof missing_path);
    sim_path(f->simulator, "fifo", fifo_path, sizeof fifo_path);
    sim_path(f->simulator, "huge.bin", huge_path, sizeof huge_path);
    REQUIRE(CHECK(write_image(image_path, f->image, kImageSize)));
    REQUIRE(CHECK(write_image(raw_path, f->image, 2000)));
    REQUIRE(CHECK(write_image(decoy_path, f->image, 1500)));
    REQUIRE(CHECK(mkfifo(fifo_path, 0600) == 0));
    /* Creates huge.bin empty, then extends it with truncate to 0x100000000 bytes, one more than
       UINT32_MAX, without writing its data. */
    REQUIRE(CHECK(write_image(huge_path, f->image, 0) && truncate(huge_path, 0x100000000) == 0));

    const struct {
        const char *path;
        ov_api_status_t expected;
        const char *log;
        size_t received;
    } cases[] = {
        {image_path, OV_API_STATUS_SUCCESS, FULL_LOG_3000, kImageSize},
        {raw_path, OV_API_STATUS_SUCCESS,
         "started 2000;progress 1024;progress 2000;finalizing;finished 0;", 2000},
        {unmatched_path, OV_API_STATUS_FILE_OPEN_ERROR, "", 0},
        {missing_path, OV_API_STATUS_FILE_OPEN_ERROR, "", 0},
        {f->simulator->folder, OV_API_STATUS_FILE_READ_ERROR, "", 0},
        {fifo_path, OV_API_STATUS_FILE_READ_ERROR, "", 0},
        {"/dev/zero", OV_API_STATUS_FILE_READ_ERROR, "", 0},
        {huge_path, OV_API_STATUS_FILE_READ_ERROR, "", 0},
    };
    /* A call that waited for a FIFO's writer would end the suite here
     * rather than hang it. */
    alarm(20);
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        log_text log = {""};
        const ov_firmware_update_callbacks_t record = full_record(&log);
        if (!CHECK_EQ(ov_device_update_firmware_from_path(device(f, 3000001), cases[i].path, &record),
                      cases[i].expected) ||
            !CHECK_STR(log.text, cases[i].log) ||
            !CHECK(cases[i].expected != OV_API_STATUS_SUCCESS ||
                   device_received(f, 3000001, f->image, cases[i].received)))
            fprintf(stderr, "  case %zu\n", i);
    }
    /* Cancels the pending alarm once every row has returned. */
    alarm(0);
    /* Only the files this case created are removed; the unmatched and missing paths never existed. */
    remove(image_path);
    remove(raw_path);
    remove(decoy_path);
    remove(fifo_path);
    remove(huge_path);
}

/* How the device can end an update other than by success, and what the
 * caller hears of it. */
static void failures(void *context) {
    /* Each device has one fault, or one bad setting, that ends the update a different way. The log
       shows how far the callbacks got before the failure. */
    fixture *f = context;
    const struct {
        const char *what;
        uint64_t serial_number;
        ov_api_status_t expected;
        const char *log;
    } cases[] = {
        {"finalize answered with a failure status", 3000002, OV_API_STATUS_REMOTE_OPERATION_FAILED,
         "started 3000;progress 1024;progress 2048;progress 3000;finalizing;finished 5;"},
        {"chunk size 0", 3000003, OV_API_STATUS_UNSPECIFIED_ERROR, ""},
        {"second chunk rejected: finalized, and still a failure", 3000004,
         OV_API_STATUS_REMOTE_OPERATION_FAILED, "started 3000;progress 1024;finalizing;finished 1;"},
        {"finalize answered with an error response", 3000005, OV_API_STATUS_UNSPECIFIED_ERROR,
         "started 3000;progress 1024;progress 2048;progress 3000;finalizing;finished 1;"},
        {"connection closed after the first chunk", 3000006, OV_API_STATUS_TCP_STREAM_READ_ERROR,
         "started 3000;progress 1024;"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        log_text log = {""};
        const ov_firmware_update_callbacks_t record = full_record(&log);
        if (!CHECK_EQ(ov_device_update_firmware_from_blob(device(f, cases[i].serial_number),
                                                          f->image, kImageSize, &record),
                      cases[i].expected) ||
            !CHECK_STR(log.text, cases[i].log))
            fprintf(stderr, "  with %s\n", cases[i].what);
    }
    /* The device that rejected its second chunk wrote only the first 1024 bytes it accepted. */
    CHECK(device_received(f, 3000004, f->image, 1024));
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OV_DEVICE_SIM\n", argv[0]);
        return 2;
    }
    sim simulator;
    if (!sim_start(&simulator, argv[1], fleet, kDevices)) return 1;

    /* static, so the 3000-byte image is not held on main's stack. */
    static fixture f;
    f.simulator = &simulator;
    /* Bytes follow (i * 7 + 3) truncated to 8 bits, which repeats only every 256 bytes. Chunks
       sent out of place therefore fail memcmp. */
    for (size_t i = 0; i < kImageSize; ++i) f.image[i] = (uint8_t)(i * 7 + 3);
    ov_client_t *client = ov_client_create();
    /* The client is destroyed right after the scan, while the list and its devices stay in use
       until after the cases. */
    f.list = sim_scan(client, kDevices);
    ov_client_destroy(client);
    int status = 1;
    if (f.list) {
        static const test_case cases[] = {
            {"callback_records", callback_records},
            {"from_path", from_path},
            {"failures", failures},
        };
        status = run_cases(cases, COUNT_OF(cases), &f);
        /* The list is destroyed only when the scan returned one. The simulator is stopped in
           either case. */
        ov_device_list_destroy(f.list);
    }
    sim_stop(&simulator);
    return status;
}
