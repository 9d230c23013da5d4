/* Device lists, lookups and device functions against simulated devices:
 * results, buffer and out-parameter rules, and the status of each failure a
 * device can cause. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"
#include "text_result.h"

/* These use the same digits as the ean texts in fleet and are the values ov_device_get_ean is
   expected to return. listed_in_order expects the entries that give no ean to report EAN_MAIN. */
#define EAN_MAIN 0x4012345678901u
#define EAN_TWIN 0x4012345678932u

/* Sorted by EAN, then serial number, the scan lists: main, v1, statuses,
 * faulty, twin. The device reporting protocol version 3 is left out. */
static const char fleet[] =
    "{ \"devices\": ["
    "  { \"serial_number\": 1000001, \"ean\": \"4012345678901\","
    "    \"name\": \"Nembra Simulated Device\", \"nickname\": \"bench\","
    "    \"firmware_ean\": \"4012345678918\", \"feature_ean\": \"4012345678925\","
    "    \"firmware_version\": \"1.4.2\", \"bootloader_version\": \"1.0.0\","
    "    \"pcb_revision\": \"C\", \"manufacturing_date\": 1700000000 },"
    "  { \"serial_number\": 1000001, \"ean\": \"4012345678932\", \"name\": \"twin\","
    "    \"announce\": { \"instance_name\": \"nembra-sim-twin\" } },"
    "  { \"serial_number\": 1000002, \"protocol_version\": 1, \"name\": \"old\","
    "    \"manufacturing_date\": 0 },"
    "  { \"serial_number\": 1000003, \"interfaces\": [], \"faults\": ["
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 4, \"once\": true },"
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 3, \"once\": true },"
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 5, \"once\": true },"
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 6, \"once\": true },"
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 2, \"once\": true },"
    "      { \"command\": 7, \"kind\": \"status\", \"status\": 9, \"once\": true },"
    "      { \"command\": 5, \"kind\": \"status\", \"status\": 4, \"once\": true } ] },"
    "  { \"serial_number\": 1000004, \"faults\": ["
    "      { \"command\": 3, \"kind\": \"error_response\", \"once\": true },"
    "      { \"command\": 3, \"kind\": \"wrong_code\", \"once\": true },"
    "      { \"command\": 3, \"kind\": \"delay\", \"value\": 1800, \"once\": true },"
    "      { \"command\": 33, \"kind\": \"short_payload\", \"value\": 1, \"once\": true },"
    "      { \"command\": 41, \"kind\": \"close\", \"once\": true } ] },"
    "  { \"serial_number\": 1000009, \"protocol_version\": 3 }"
    "] }";

/* Five of the six fleet entries. main passes 6 to sim_start but gives sim_scan this count, and
   listed_in_order expects exactly this many devices. */
enum { kListed = 5 };

/* Shared by every case through the context pointer. main fills the device pointers once by lookup
   and runs the cases only when all five were found, so cases use them without null checks. */
typedef struct fixture {
    ov_client_t *client;
    ov_device_list_t *list;
    ov_device_t *main, *twin, *old, *statuses, *faulty;
} fixture;

typedef struct expected_device {
    uint64_t ean, serial_number;
} expected_device;

/* Walks the iterator and index lookup side by side and expects the same device at each position.
   The order is by EAN, then by serial number, so twin comes last even though it shares serial
   1000001 with main. */
static void listed_in_order(void *context) {
    fixture *f = context;
    static const expected_device order[kListed] = {
        {EAN_MAIN, 1000001}, {EAN_MAIN, 1000002}, {EAN_MAIN, 1000003},
        {EAN_MAIN, 1000004}, {EAN_TWIN, 1000001},
    };
    ov_device_iterator_t *iterator = ov_device_iterator_create(f->list);
    for (size_t i = 0; i < kListed; ++i) {
        ov_device_t *device = ov_device_iterator_next(iterator);
        /* Stops the loop if the iterator runs out early, so no later check uses a null device. */
        if (!CHECK(device != NULL)) break;
        CHECK(device == ov_device_list_find_by_index(i, f->list));
        uint64_t ean = 0, serial_number = 0;
        CHECK_EQ(ov_device_get_ean(device, &ean), OV_API_STATUS_SUCCESS);
        CHECK_EQ(ov_device_get_serial_number(device, &serial_number), OV_API_STATUS_SUCCESS);
        CHECK_EQ(ean, order[i].ean);
        CHECK_EQ(serial_number, order[i].serial_number);
    }
    /* Called twice so that an exhausted iterator must keep returning NULL rather than start over. */
    CHECK(ov_device_iterator_next(iterator) == NULL);
    CHECK(ov_device_iterator_next(iterator) == NULL);
    ov_device_iterator_destroy(iterator);
    CHECK(ov_device_list_find_by_index(kListed, f->list) == NULL);
    /* (size_t)-1 is SIZE_MAX, so a huge index must also give NULL, not only the first index past
       the end. */
    CHECK(ov_device_list_find_by_index((size_t)-1, f->list) == NULL);
}

/* A NULL ean lets the lookup match by serial number alone. The rows expect that to succeed only
   when the serial is unique in the list, and a serial whose device was refused at connection is
   expected to find nothing. */
static void find_by_info(void *context) {
    fixture *f = context;
    static const uint64_t ean_main = EAN_MAIN, ean_twin = EAN_TWIN;
    const struct {
        const uint64_t *ean;
        uint64_t serial_number;
        ov_device_t *expected;
    } cases[] = {
        {NULL, 1000001, NULL}, /* main and twin share it */
        {&ean_main, 1000001, f->main},
        {&ean_twin, 1000001, f->twin},
        {NULL, 1000002, f->old},
        {&ean_twin, 1000002, NULL},
        {NULL, 1000009, NULL}, /* refused at connection */
    };
    /* Prints the row index, because the CHECK text alone is the same for every row. */
    for (size_t i = 0; i < COUNT_OF(cases); ++i)
        if (!CHECK(ov_device_list_find_by_info(cases[i].ean, cases[i].serial_number, f->list) ==
                   cases[i].expected))
            fprintf(stderr, "  case %zu\n", i);
}

/* The shape shared by the text getters: device, caller's buffer, buffer size, returning a status. */
typedef ov_api_status_t (*device_text_getter)(ov_device_t *, char *, size_t);

/* Pairs a getter with its device, so the two can travel through the one const void * context that
   check_text_result passes back to call_device_text. */
typedef struct device_text_call {
    device_text_getter get;
    ov_device_t *device;
} device_text_call;

/* Adapter that check_text_result calls as its callback, with its own buffer and size. It forwards
   them to the stored getter, so one checker drives every device text getter. */
static ov_api_status_t call_device_text(const void *context, char *buffer, size_t size) {
    const device_text_call *call = context;
    return call->get(call->device, buffer, size);
}

/* Each text getter against the text fleet gives it, including the name of the protocol version 1
   device. */
static void text_results(void *context) {
    fixture *f = context;
    const struct {
        const char *what;
        device_text_getter get;
        ov_device_t *device;
        const char *expected;
    } cases[] = {
        {"name", ov_device_get_name, f->main, "Nembra Simulated Device"},
        {"name v1", ov_device_get_name, f->old, "old"},
        {"nickname", ov_device_get_nickname, f->main, "bench"},
        {"pcb revision", ov_device_get_pcb_revision, f->main, "C"},
        {"firmware version", ov_device_get_firmware_version, f->main, "1.4.2"},
        {"bootloader version", ov_device_get_bootloader_version, f->main, "1.0.0"},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        const device_text_call call = {cases[i].get, cases[i].device};
        check_text_result(call_device_text, &call, cases[i].expected, cases[i].what);
    }
}

/* Each number getter against its expected value. The rows cover a second device for ean and serial
   number, and a manufacturing date of zero. */
static void number_results(void *context) {
    fixture *f = context;
    const struct {
        const char *what;
        ov_api_status_t (*get)(ov_device_t *, uint64_t *);
        ov_device_t *device;
        uint64_t expected;
    } cases[] = {
        {"feature ean", ov_device_get_feature_ean, f->main, 0x4012345678925u},
        {"firmware ean", ov_device_get_firmware_ean, f->main, 0x4012345678918u},
        {"ean", ov_device_get_ean, f->twin, EAN_TWIN},
        {"serial number", ov_device_get_serial_number, f->old, 1000002},
        {"manufacturing date", ov_device_get_manufacturing_date, f->main, 1700000000},
        {"manufacturing date at the epoch", ov_device_get_manufacturing_date, f->old, 0},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* Starts at UINT64_MAX, so a getter that reports success without writing fails the value
           check. This matters most for the row expecting 0. */
        uint64_t value = UINT64_MAX;
        if (!CHECK_EQ(cases[i].get(cases[i].device, &value), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(value, cases[i].expected))
            fprintf(stderr, "  in %s\n", cases[i].what);
    }
}

/* Incoming text is read as UTF-8 with each maximal ill-formed subpart
 * replaced by U+FFFD; the device stores and returns what it was sent. */
static void nickname_round_trip(void *context) {
    /* Every row writes main's nickname and reads it back. The stored column is what the device is
       expected to hold after invalid sequences are replaced. */
    fixture *f = context;
/* The UTF-8 encoding of U+FFFD. It is used to spell the stored forms and undefined right after the
   table. */
#define FFFD "\xEF\xBF\xBD"
    static const struct {
        const char *sent, *stored;
    } cases[] = {
        {"", ""},
        {"rack 3 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "rack 3 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\x80z", "a" FFFD "z"},
        {"\xC0\xAF", FFFD FFFD},                    /* overlong lead, lone continuation */
        {"\xE0\x80\xAF", FFFD FFFD FFFD},           /* overlong three-byte form */
        {"\xED\xA0\x80", FFFD FFFD FFFD},           /* surrogate */
        {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  /* above U+10FFFF */
        {"\xE2\x82z", FFFD "z"},                    /* truncated, then ASCII */
        {"end\xF0\x9F\x98", "end" FFFD},            /* truncated at the end */
        {"\xF5\xFF", FFFD FFFD},
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
    };
#undef FFFD
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* 128 bytes holds any nickname the device answers (at most 127 bytes) plus the terminator. */
        char stored[128];
        /* The || chain stops at the first failing check, so a failed set is not followed by a
           misleading comparison. */
        if (!CHECK_EQ(ov_device_set_nickname(f->main, cases[i].sent), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(ov_device_get_nickname(f->main, stored, sizeof stored),
                      OV_API_STATUS_SUCCESS) ||
            !CHECK_STR(stored, cases[i].stored))
            fprintf(stderr, "  case %zu\n", i);
    }
    /* Puts back the fleet's nickname, so main holds what text_results expects whatever order the
       cases run in. */
    CHECK_EQ(ov_device_set_nickname(f->main, "bench"), OV_API_STATUS_SUCCESS);
}

/* A device answers texts of at most 127 bytes, so a longer nickname, counted
 * after invalid UTF-8 was replaced, is refused before anything is sent: the
 * device keeps the nickname it had. */
static void nickname_length(void *context) {
    /* Each row sends ascii bytes of 'n' followed by tail. When the tail is replaced, the byte
       count changes. For example, 124 + one invalid byte is 125 bytes sent, but the three-byte
       replacement makes 124 + 3 = 127 bytes, which is accepted. */
    fixture *f = context;
    static const struct {
        size_t ascii;
        const char *tail, *stored_tail; /* stored_tail null: refused */
        ov_api_status_t expected;
    } cases[] = {
        {127, "", "", OV_API_STATUS_SUCCESS},
        {128, "", NULL, OV_API_STATUS_INVALID_STRING},
        {124, "\xFF", "\xEF\xBF\xBD", OV_API_STATUS_SUCCESS}, /* 127 bytes once replaced */
        {125, "\xFF", NULL, OV_API_STATUS_INVALID_STRING},   /* 126 given, 128 once replaced */
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* 256 bytes holds the longest input, 128 bytes plus the terminator. */
        char nickname[256], expected[256], stored[256];
        memset(nickname, 'n', cases[i].ascii);
        /* strcpy also writes the terminator, so nickname is a proper string even for an empty
           tail. */
        strcpy(nickname + cases[i].ascii, cases[i].tail);
        memcpy(expected, nickname, cases[i].ascii);
        /* For refused rows expected is built but not used: the comparison below falls back to
           "before". */
        strcpy(expected + cases[i].ascii, cases[i].stored_tail ? cases[i].stored_tail : "");
        /* "before" is set first, so a refused call can be seen to leave the old nickname in place. */
        if (!CHECK_EQ(ov_device_set_nickname(f->main, "before"), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(ov_device_set_nickname(f->main, nickname), cases[i].expected) ||
            !CHECK_EQ(ov_device_get_nickname(f->main, stored, sizeof stored), OV_API_STATUS_SUCCESS) ||
            !CHECK_STR(stored, cases[i].stored_tail ? expected : "before"))
            fprintf(stderr, "  case %zu\n", i);
    }
    CHECK_EQ(ov_device_set_nickname(f->main, "bench"), OV_API_STATUS_SUCCESS);
}

static void identify(void *context) {
    fixture *f = context;
    /* Expected to succeed on both a current device and the protocol version 1 device. */
    CHECK_EQ(ov_device_identify(f->main), OV_API_STATUS_SUCCESS);
    CHECK_EQ(ov_device_identify(f->old), OV_API_STATUS_SUCCESS);
}

/* Each service status a device can answer, in the order the device's
 * one-shot faults give them, then success again. */
static void service_statuses(void *context) {
    /* The rows follow the six one-shot command 7 faults fleet gives this device, one used up per
       identify call in listed order. The seventh call finds none left and succeeds, so reordering
       either list breaks the case. */
    fixture *f = context;
    static const ov_api_status_t expected[] = {
        OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED,
        OV_API_STATUS_REMOTE_OPERATION_FAILED,
        OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE,
        OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE,
        OV_API_STATUS_UNSPECIFIED_ERROR,
        OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_DEVICE, /* a status without a name */
        OV_API_STATUS_SUCCESS,
    };
    for (size_t i = 0; i < COUNT_OF(expected); ++i)
        CHECK_EQ(ov_device_identify(f->statuses), expected[i]);
    /* The single command 5 fault refuses only the first set; the second call is accepted. */
    CHECK_EQ(ov_device_set_nickname(f->statuses, "refused"),
             OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED);
    CHECK_EQ(ov_device_set_nickname(f->statuses, "accepted"), OV_API_STATUS_SUCCESS);
}

/* A protocol version 1 device has no nickname: refused before anything is
 * sent, with nothing written. */
static void not_in_protocol_version(void *context) {
    /* Both the getter and the setter must refuse with the protocol version status on the version 1
       device. */
    fixture *f = context;
    char buffer[64];
    /* Filled with UNTOUCHED, so untouched() can show that the refused call wrote nothing, not even
       a terminator. */
    memset(buffer, UNTOUCHED, sizeof buffer);
    CHECK_EQ(ov_device_get_nickname(f->old, buffer, sizeof buffer),
             OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    CHECK(untouched(buffer, sizeof buffer));
    CHECK_EQ(ov_device_set_nickname(f->old, "x"),
             OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
}

/* The statuses device has an empty interfaces list in fleet and is expected to report 0. main and
   old give no interfaces entry and are expected to report 2. */
static void interface_lists(void *context) {
    fixture *f = context;
    const struct {
        ov_device_t *device;
        size_t interfaces;
    } cases[] = {{f->main, 2}, {f->statuses, 0}, {f->old, 2}};
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* Starts NULL, so a success that leaves the out-parameter unset fails the next check. */
        ov_interface_list_t *list = NULL;
        if (!CHECK_EQ(ov_device_get_interfaces(cases[i].device, &list), OV_API_STATUS_SUCCESS) ||
            !CHECK(list != NULL))
            continue;
        ov_interface_iterator_t *iterator = ov_interface_iterator_create(list);
        size_t count = 0;
        /* Keeps the previous pointer, so the iterator must hand out a different interface at each
           step rather than repeat one. */
        for (ov_interface_t *previous = NULL, *next;
             (next = ov_interface_iterator_next(iterator)) != NULL; previous = next) {
            CHECK(next != previous);
            ++count;
        }
        CHECK_EQ(count, cases[i].interfaces);
        /* One more call after the walk ends must still return NULL. */
        CHECK(ov_interface_iterator_next(iterator) == NULL);
        ov_interface_iterator_destroy(iterator);
        /* The iterator is destroyed before the list it walks. */
        ov_interface_list_destroy(list);
    }
}

/* Answers the device cannot be understood from: the call fails with nothing
 * written, and the device answers the next request normally (a late answer
 * is thrown away when it comes, never taken for the next one). The last
 * closes the connection: the next request opens it again and is answered. */
static void bad_answers(void *context) {
    /* The faulty device's one-shot faults are used up in fleet order: three on command 3, then one
       on 33, then one on 41. Each row of the table is meant to meet exactly one of them, or none,
       so reordering rows or faults changes which row fails. */
    fixture *f = context;
    char buffer[64];
    const struct {
        device_text_getter get;
        ov_api_status_t expected;
    } cases[] = {
        {ov_device_get_name, OV_API_STATUS_UNSPECIFIED_ERROR},        /* error response */
        {ov_device_get_name, OV_API_STATUS_UNSPECIFIED_ERROR},        /* wrong response code */
        {ov_device_get_name, OV_API_STATUS_TCP_STREAM_READ_ERROR},    /* answer too late */
        {ov_device_get_name, OV_API_STATUS_SUCCESS},
        {ov_device_get_firmware_version, OV_API_STATUS_UNSPECIFIED_ERROR}, /* payload cut short */
        {ov_device_get_firmware_version, OV_API_STATUS_SUCCESS},
        {ov_device_get_pcb_revision, OV_API_STATUS_TCP_STREAM_READ_ERROR}, /* connection closed */
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        /* Refilled for every row, so the check below sees only what this call wrote. */
        memset(buffer, UNTOUCHED, sizeof buffer);
        const ov_api_status_t status = cases[i].get(f->faulty, buffer, sizeof buffer);
        if (!CHECK_EQ(status, cases[i].expected) ||
            !CHECK(status == OV_API_STATUS_SUCCESS || untouched(buffer, sizeof buffer)))
            fprintf(stderr, "  case %zu\n", i);
    }

    /* After the connection was closed, these requests must reopen it. The values are the EAN and
       serial number the faulty entry is expected to report. */
    uint64_t number = 0;
    CHECK_EQ(ov_device_get_ean(f->faulty, &number), OV_API_STATUS_SUCCESS);
    CHECK_EQ(number, EAN_MAIN);
    CHECK_EQ(ov_device_get_serial_number(f->faulty, &number), OV_API_STATUS_SUCCESS);
    CHECK_EQ(number, 1000004);

    /* number still holds 1000004 from the previous call, so it is reset to show that the next
       getter really wrote. */
    number = UINT64_MAX;
    CHECK_EQ(ov_device_get_feature_ean(f->faulty, &number), OV_API_STATUS_SUCCESS);
    CHECK_EQ(number, 0x4012345678925u);
}

/* argv[1] is passed to sim_start as the simulator to run. A usage error exits with 2, and a setup
   failure with 1. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OV_DEVICE_SIM\n", argv[0]);
        return 2;
    }
    sim simulator;
    /* 6 is the number of fleet entries, one more than kListed. */
    if (!sim_start(&simulator, argv[1], fleet, 6)) return 1;

    /* The designated initializer zeroes the other fields, so the device pointers stay NULL when
       the scan fails and the check below skips the cases. */
    fixture f = {.client = ov_client_create()};
    f.list = sim_scan(f.client, kListed);
    int status = 1;
    if (f.list) {
        static const uint64_t ean_main = EAN_MAIN, ean_twin = EAN_TWIN;
        f.main = ov_device_list_find_by_info(&ean_main, 1000001, f.list);
        f.twin = ov_device_list_find_by_info(&ean_twin, 1000001, f.list);
        f.old = ov_device_list_find_by_info(NULL, 1000002, f.list);
        f.statuses = ov_device_list_find_by_info(NULL, 1000003, f.list);
        f.faulty = ov_device_list_find_by_info(NULL, 1000004, f.list);
    }
    /* Any device missing from the scan leaves status at 1 without running a case. */
    if (f.main && f.twin && f.old && f.statuses && f.faulty) {
        static const test_case cases[] = {
            {"listed_in_order", listed_in_order},
            {"find_by_info", find_by_info},
            {"text_results", text_results},
            {"number_results", number_results},
            {"nickname_round_trip", nickname_round_trip},
            {"nickname_length", nickname_length},
            {"identify", identify},
            {"service_statuses", service_statuses},
            {"not_in_protocol_version", not_in_protocol_version},
            {"interface_lists", interface_lists},
            {"bad_answers", bad_answers},
        };
        status = run_cases(cases, COUNT_OF(cases), &f);
    }
    /* The list is destroyed before the client, and the simulator is stopped last. */
    if (f.list) ov_device_list_destroy(f.list);
    ov_client_destroy(f.client);
    sim_stop(&simulator);
    return status;
}
