/* Interface functions against simulated devices, all on interface lists
 * whose device list was destroyed before the first call: the status record
 * rules, the speed and role bits both ways, TC10 as the device takes it,
 * nicknames and the failures an interface can cause. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"
#include "text_result.h"

/* Device 2000001: interface 0 is T1, up, 1000 Mbit/s full duplex, leader;
 * 1 is T, down, 10 Mbit/s half duplex, follower, configured with both
 * duplexes (which has no C form); 2 reports the reserved type 1. Device
 * 2000002 speaks protocol version 1. */
static const char fleet[] =
    "{ \"devices\": ["
    "  { \"serial_number\": 2000001, \"interfaces\": ["
    "      { \"type\": 0, \"link_state\": 1, \"link_mode\": \"0x284\", \"nickname\": \"port-a\","
    "        \"configured_link_mode\": \"0x684\", \"supported_link_mode\": \"0x783\","
    "        \"tc10_state\": 3 },"
    "      { \"type\": 2, \"link_state\": 0, \"link_mode\": \"0x141\","
    "        \"configured_link_mode\": \"0x0C3\", \"supported_link_mode\": \"0x547\","
    "        \"tc10_state\": 2 },"
    "      { \"type\": 1 } ],"
    "    \"faults\": ["
    "      { \"command\": 19, \"kind\": \"error_response\", \"once\": true },"
    "      { \"command\": 19, \"kind\": \"error_response\", \"once\": true },"
    "      { \"command\": 21, \"kind\": \"status\", \"status\": 6, \"once\": true },"
    "      { \"command\": 25, \"kind\": \"status\", \"status\": 6, \"once\": true },"
    "      { \"command\": 77, \"kind\": \"status\", \"status\": 4, \"once\": true } ] },"
    "  { \"serial_number\": 2000002, \"protocol_version\": 1,"
    "    \"interfaces\": [ { \"nickname\": \"legacy\" } ] }"
    "] }";

/* State shared by every case. The interface lists are owned here and destroyed at the end of main.
   t1, t and reserved are the three interfaces of lists[0] in iteration order; old is the single
   interface of lists[1]. The pointers are only used while those lists live. */
typedef struct fixture {
    ov_interface_list_t *lists[2];
    ov_interface_t *t1, *t, *reserved, *old;
} fixture;

/* What a call printed on standard output, captured in a temporary file. */
typedef struct capture {
    /* Temporary file that receives whatever is written to descriptor 1 while the capture is
       active. */
    FILE *file;
    /* Duplicate of the original standard output descriptor, kept so capture_end can put it back. */
    int saved;
} capture;

/* Flushing before the redirect sends earlier buffered test output to the real terminal instead of
   into the capture. */
static void capture_begin(capture *c) {
    fflush(stdout);
    c->file = tmpfile();
    c->saved = dup(STDOUT_FILENO);
    /* Only descriptor 1 is swapped, not the stdout stream. Writes through stdout and raw writes to
       descriptor 1 therefore both land in the temporary file. */
    dup2(fileno(c->file), STDOUT_FILENO);
}

static void capture_end(capture *c, char *printed, size_t size) {
    /* This flush must come before the dup2 below, or library output still sitting in stdout's
       buffer would escape to the real terminal. */
    fflush(stdout);
    dup2(c->saved, STDOUT_FILENO);
    close(c->saved);
    rewind(c->file);
    /* At most size - 1 bytes are read so the terminator always fits; longer output is cut short.
       size must be at least 1. */
    const size_t n = fread(printed, 1, size - 1, c->file);
    printed[n] = '\0';
    /* Closing a tmpfile stream also removes the file. */
    fclose(c->file);
}

/* Every byte, padding included, is set to the UNTOUCHED pattern before the two header fields are
   filled in. Comparing against a copy afterwards then shows whether the library wrote anything at
   all. */
static ov_interface_status_t prepared(size_t struct_size, uint32_t struct_version) {
    ov_interface_status_t record;
    memset(&record, UNTOUCHED, sizeof record);
    record.struct_size = struct_size;
    record.struct_version = struct_version;
    return record;
}

/* The device is asked first; only then is the record judged. */
static void status_record_rules(void *context) {
    fixture *f = context;
    const struct {
        size_t struct_size;
        uint32_t struct_version;
        ov_api_status_t expected;
        const char *printed;
    } cases[] = {
        /* The device answers with an error response, twice: */
        {32, 1, OV_API_STATUS_UNSPECIFIED_ERROR, ""},
        {0, 1, OV_API_STATUS_UNSPECIFIED_ERROR, ""},
        /* and then answers: */
        {0, 1, OV_API_STATUS_INVALID_ARGUMENT, ""},
        {24, 1, OV_API_STATUS_NOT_IMPLEMENTED, "Error\n"},
        {64, 1, OV_API_STATUS_NOT_IMPLEMENTED, "Error\n"},
        {32, 2, OV_API_STATUS_NOT_IMPLEMENTED, ""},
        {32, 0, OV_API_STATUS_NOT_IMPLEMENTED, ""},
    };
    /* Order matters. The first two cases consume the fleet's two once-only error responses, so
       they fail before the record's size or version is looked at. Only the later cases reach the
       record checks. Every case expects the record to be left byte for byte as it was. */
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_interface_status_t record = prepared(cases[i].struct_size, cases[i].struct_version);
        const ov_interface_status_t before = record;
        char printed[64];
        capture c;
        capture_begin(&c);
        const ov_api_status_t status = ov_interface_get_status(f->t1, &record);
        capture_end(&c, printed, sizeof printed);
        /* The || chain stops at the first failed check, and the case index is printed to stderr
           for that case only. */
        if (!CHECK_EQ(status, cases[i].expected) || !CHECK(memcmp(&record, &before, sizeof record) == 0) ||
            !CHECK_STR(printed, cases[i].printed))
            fprintf(stderr, "  case %zu\n", i);
    }
}

/* A record of the caller's own size and current version is accepted. The library then writes
   struct_size back as 32 and struct_version as 1, and each case's four values come from the
   simulated interface. */
static void status_values(void *context) {
    fixture *f = context;
    const struct {
        ov_interface_t *interface;
        uint32_t interface_type, speed, role, link_state;
    } cases[] = {
        {f->t1, OV_INTERFACE_TYPE_T1, OV_ETH_SPEED_1000M_FULL, OV_ETH_ROLE_LEADER,
         OV_ETH_LINK_STATE_UP},
        {f->t, OV_INTERFACE_TYPE_T, OV_ETH_SPEED_10M_HALF, OV_ETH_ROLE_FOLLOWER,
         OV_ETH_LINK_STATE_DOWN},
        {f->old, OV_INTERFACE_TYPE_T1, OV_ETH_SPEED_100M_FULL, OV_ETH_ROLE_LEADER,
         OV_ETH_LINK_STATE_UP},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_interface_status_t record = prepared(sizeof record, OV_INTERFACE_STATUS_STRUCT_VERSION);
        /* On failure the record still holds the fill pattern, so its fields are not compared. */
        if (!CHECK_EQ(ov_interface_get_status(cases[i].interface, &record), OV_API_STATUS_SUCCESS))
            continue;
        CHECK_EQ(record.struct_size, 32);
        CHECK_EQ(record.struct_version, 1);
        CHECK_EQ(record.interface_type, cases[i].interface_type);
        CHECK_EQ(record.speed, cases[i].speed);
        CHECK_EQ(record.role, cases[i].role);
        CHECK_EQ(record.link_state, cases[i].link_state);
    }

    /* An interface type the library does not know has no status. */
    ov_interface_status_t record = prepared(sizeof record, OV_INTERFACE_STATUS_STRUCT_VERSION);
    const ov_interface_status_t before = record;
    char printed[256];
    capture c;
    capture_begin(&c);
    /* The reserved type 1 interface yields NOT_IMPLEMENTED. Output is captured only to keep it off
       the test's standard output; its text is not checked. */
    CHECK_EQ(ov_interface_get_status(f->reserved, &record), OV_API_STATUS_NOT_IMPLEMENTED);
    capture_end(&c, printed, sizeof printed);
    CHECK(memcmp(&record, &before, sizeof record) == 0);
}

/* ov_interface_eth_get_config and ov_interface_eth_get_supported_configs share this signature, so
   one case table can drive either. */
typedef ov_api_status_t (*config_getter)(ov_interface_t *, ov_eth_interface_config_t *);

/* The bitwise & makes all three CHECK_EQ calls run, so every mismatching field is reported rather
   than only the first. The result is true only when all three match. */
static bool config_is(ov_eth_interface_config_t actual, ov_eth_interface_config_t expected) {
    return CHECK_EQ(actual.speeds, expected.speeds) & CHECK_EQ(actual.roles, expected.roles) &
           CHECK_EQ(actual.autoneg, expected.autoneg);
}

static void config_from_device(void *context) {
    fixture *f = context;
    const struct {
        const char *what;
        config_getter get;
        ov_interface_t *interface;
        ov_eth_interface_config_t expected;
    } cases[] = {
        {"configured 1000 full leader aneg", ov_interface_eth_get_config, f->t1,
         {OV_ETH_SPEED_1000M_FULL, OV_ETH_ROLE_LEADER, true}},
        {"supported 10/100 full, both roles, aneg", ov_interface_eth_get_supported_configs, f->t1,
         {OV_ETH_SPEED_10M_FULL | OV_ETH_SPEED_100M_FULL, OV_ETH_ROLE_LEADER | OV_ETH_ROLE_FOLLOWER,
          true}},
        {"supported all half, follower, aneg", ov_interface_eth_get_supported_configs, f->t,
         {OV_ETH_SPEED_10M_HALF | OV_ETH_SPEED_100M_HALF | OV_ETH_SPEED_1000M_HALF,
          OV_ETH_ROLE_FOLLOWER, true}},
        {"configured 100 full leader, version 1", ov_interface_eth_get_config, f->old,
         {OV_ETH_SPEED_100M_FULL, OV_ETH_ROLE_LEADER, false}},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        ov_eth_interface_config_t config;
        /* The fill pattern makes a field the getter leaves unwritten show up as a mismatch. */
        memset(&config, UNTOUCHED, sizeof config);
        if (!CHECK_EQ(cases[i].get(cases[i].interface, &config), OV_API_STATUS_SUCCESS) ||
            !config_is(config, cases[i].expected))
            fprintf(stderr, "  in %s\n", cases[i].what);
    }

    /* Both duplexes at once have no C form. */
    ov_eth_interface_config_t config;
    memset(&config, UNTOUCHED, sizeof config);
    char printed[256];
    capture c;
    capture_begin(&c);
    CHECK_EQ(ov_interface_eth_get_config(f->t, &config), OV_API_STATUS_NOT_IMPLEMENTED);
    capture_end(&c, printed, sizeof printed);
    /* On NOT_IMPLEMENTED not a single byte of config may have been written. */
    CHECK(untouched((const char *)&config, sizeof config));
}

/* What is set is what the device then reports: unknown bits are dropped and
 * preferred roles travel as the plain role. */
static void config_to_device(void *context) {
    /* Depends on config_from_device having run first, since the configuration read back after the
       refused set must equal the one that test saw. */
    fixture *f = context;
    const struct {
        ov_eth_interface_config_t set, reported;
    } cases[] = {
        {{0x0A, 0x1, true}, {0x0A, 0x1, true}},
        {{0x10, 0x4, false}, {0x10, 0x4, false}},
        {{0x15, 0x4, true}, {0x15, 0x4, true}},
        {{0x20 | 0xFFFFFFC0u, OV_ETH_ROLE_LEADER_PREFERRED | 0xFFFFFFF0u, true}, {0x20, 0x1, true}},
        {{0x2A, OV_ETH_ROLE_FOLLOWER_PREFERRED | OV_ETH_ROLE_LEADER, false}, {0x2A, 0x5, false}},
    };
    /* The device refuses the first change once. */
    CHECK_EQ(ov_interface_eth_set_config(f->t1, cases[0].set),
             OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE);
    ov_eth_interface_config_t config;
    /* The read-back value is the configuration config_from_device expected from t1, so the refused
       set changed nothing. config_is reports any mismatch itself; its result is not needed here. */
    CHECK_EQ(ov_interface_eth_get_config(f->t1, &config), OV_API_STATUS_SUCCESS);
    config_is(config, (ov_eth_interface_config_t){0x20, 0x1, true});

    /* Each case sets and then reads back. In case 3 the extra high bits and LEADER_PREFERRED come
       back as 0x20 and 0x1. In case 4, FOLLOWER_PREFERRED | LEADER comes back as 0x5. */
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        memset(&config, UNTOUCHED, sizeof config);
        if (!CHECK_EQ(ov_interface_eth_set_config(f->t1, cases[i].set), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(ov_interface_eth_get_config(f->t1, &config), OV_API_STATUS_SUCCESS) ||
            !config_is(config, cases[i].reported))
            fprintf(stderr, "  case %zu\n", i);
    }
}

/* Sleep and wake as the device takes them: sleep puts it to state Sleep,
 * wake back to Normal. The state is a byte on the wire and a full 32-bit
 * value here. */
static void tc10(void *context) {
    fixture *f = context;
    /* UINT32_MAX serves as a sentinel. A call that returned success without writing would leave
       it, and the state comparison would then fail. */
    uint32_t state = UINT32_MAX;
    /* The fleet's tc10_state 3 on interface 0 and 2 on interface 1 read back as SLEEP_ABORTED and
       SLEEP_FAILED. */
    CHECK_EQ(ov_interface_get_tc10_state(f->t1, &state), OV_API_STATUS_SUCCESS);
    CHECK_EQ(state, OV_TC10_STATE_SLEEP_ABORTED);
    state = UINT32_MAX;
    CHECK_EQ(ov_interface_get_tc10_state(f->t, &state), OV_API_STATUS_SUCCESS);
    CHECK_EQ(state, OV_TC10_STATE_SLEEP_FAILED);

    /* Refused once by the device; its state stays. */
    CHECK_EQ(ov_interface_send_tc10_command(f->t1, false),
             OV_API_STATUS_REMOTE_OPERATION_NOT_PERMITTED);
    /* After the once-only refusal the state is still the initial SLEEP_ABORTED. */
    CHECK_EQ(ov_interface_get_tc10_state(f->t1, &state), OV_API_STATUS_SUCCESS);
    CHECK_EQ(state, OV_TC10_STATE_SLEEP_ABORTED);

    const struct {
        bool wake;
        uint32_t state;
    } steps[] = {{false, OV_TC10_STATE_SLEEP}, {true, OV_TC10_STATE_NORMAL},
                 {false, OV_TC10_STATE_SLEEP}, {false, OV_TC10_STATE_SLEEP},
                 {true, OV_TC10_STATE_NORMAL}};
    /* Two sleeps in a row both succeed and leave SLEEP, so a repeated sleep is accepted; each wake
       returns to NORMAL. */
    for (size_t i = 0; i < COUNT_OF(steps); ++i) {
        state = UINT32_MAX;
        if (!CHECK_EQ(ov_interface_send_tc10_command(f->t1, steps[i].wake), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(ov_interface_get_tc10_state(f->t1, &state), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(state, steps[i].state))
            fprintf(stderr, "  step %zu\n", i);
    }

    /* Protocol version 1 has no TC10 messages. */
    state = UINT32_MAX;
    /* On the protocol version 1 device both TC10 calls fail the same way, and the state argument
       keeps its sentinel. */
    CHECK_EQ(ov_interface_get_tc10_state(f->old, &state),
             OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    CHECK_EQ(state, UINT32_MAX);
    CHECK_EQ(ov_interface_send_tc10_command(f->old, true),
             OV_API_STATUS_API_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
}

/* Carries the interface through check_text_result's const void * context to call_nickname. */
typedef struct interface_text_call {
    ov_interface_t *interface;
} interface_text_call;

/* Adapter giving ov_interface_get_nickname the callback shape check_text_result takes. */
static ov_api_status_t call_nickname(const void *context, char *buffer, size_t size) {
    return ov_interface_get_nickname(((const interface_text_call *)context)->interface, buffer,
                                     size);
}

static void nicknames(void *context) {
    fixture *f = context;
    const struct {
        ov_interface_t *interface;
        const char *before, *after;
    } cases[] = {
        {f->t1, "port-a", "uplink \xE2\x9C\x93"},
        {f->t, "", "spare"},
        {f->old, "legacy", "legacy \xE2\x80\x94 renamed"},
    };
    /* Interface t has no nickname in the fleet, so its first read is the empty string. The
       multi-byte UTF-8 names are expected back byte for byte after the set. */
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        const interface_text_call call = {cases[i].interface};
        check_text_result(call_nickname, &call, cases[i].before, cases[i].before);
        CHECK_EQ(ov_interface_set_nickname(cases[i].interface, cases[i].after), OV_API_STATUS_SUCCESS);
        check_text_result(call_nickname, &call, cases[i].after, cases[i].after);
    }
    /* Invalid UTF-8 arrives replaced. */
    char nickname[32];
    /* 0xFF never occurs in valid UTF-8. It comes back as EF BF BD, the UTF-8 encoding of U+FFFD,
       the replacement character. */
    CHECK_EQ(ov_interface_set_nickname(f->t, "x\xFFy"), OV_API_STATUS_SUCCESS);
    CHECK_EQ(ov_interface_get_nickname(f->t, nickname, sizeof nickname), OV_API_STATUS_SUCCESS);
    CHECK_STR(nickname, "x\xEF\xBF\xBDy");
}

/* An interface answers texts of at most 127 bytes, so a longer nickname is
 * refused before anything is sent, on either protocol version. */
static void nickname_length(void *context) {
    /* Runs after nicknames and overwrites the names that test left. */
    fixture *f = context;
    const struct {
        ov_interface_t *interface;
        size_t length;
        ov_api_status_t expected;
    } cases[] = {
        {f->t, 127, OV_API_STATUS_SUCCESS},
        {f->t, 128, OV_API_STATUS_INVALID_STRING},
        {f->old, 127, OV_API_STATUS_SUCCESS},
        {f->old, 128, OV_API_STATUS_INVALID_STRING},
    };
    for (size_t i = 0; i < COUNT_OF(cases); ++i) {
        char nickname[256], stored[256];
        /* length copies of 'n' followed by a terminator. The 256-byte buffers hold the longest
           case, 128 bytes plus the terminator. */
        memset(nickname, 'n', cases[i].length);
        nickname[cases[i].length] = '\0';
        const bool accepted = cases[i].expected == OV_API_STATUS_SUCCESS;
        /* "before" is stored first so a refused set can be seen to leave the old nickname in
           place. An accepted one must read back in full. */
        if (!CHECK_EQ(ov_interface_set_nickname(cases[i].interface, "before"), OV_API_STATUS_SUCCESS) ||
            !CHECK_EQ(ov_interface_set_nickname(cases[i].interface, nickname), cases[i].expected) ||
            !CHECK_EQ(ov_interface_get_nickname(cases[i].interface, stored, sizeof stored),
                      OV_API_STATUS_SUCCESS) ||
            !CHECK_STR(stored, accepted ? nickname : "before"))
            fprintf(stderr, "  case %zu\n", i);
    }
}

static void identify(void *context) {
    fixture *f = context;
    /* The first identify on t1 is refused once; the retry succeeds. The reserved-type and protocol
       version 1 interfaces accept identify as well. */
    CHECK_EQ(ov_interface_identify(f->t1), OV_API_STATUS_REMOTE_OPERATION_NOT_SUPPORTED_BY_INTERFACE);
    CHECK_EQ(ov_interface_identify(f->t1), OV_API_STATUS_SUCCESS);
    CHECK_EQ(ov_interface_identify(f->reserved), OV_API_STATUS_SUCCESS);
    CHECK_EQ(ov_interface_identify(f->old), OV_API_STATUS_SUCCESS);
}

/* Takes each device's interface list, then destroys the device list. */
static bool take_interfaces(fixture *f, ov_device_list_t *devices) {
    static const uint64_t serials[2] = {2000001, 2000002};
    bool taken = true;
    /* The && chain stops asking for interfaces after the first failure. lists entries not taken
       stay NULL, and main skips NULL entries when cleaning up. */
    for (size_t i = 0; i < 2; ++i) {
        ov_device_t *device = ov_device_list_find_by_info(NULL, serials[i], devices);
        taken = taken && device &&
                ov_device_get_interfaces(device, &f->lists[i]) == OV_API_STATUS_SUCCESS;
    }
    /* The device list is destroyed whether or not the lists were taken, so every case works only
       on interface lists that outlive it. */
    ov_device_list_destroy(devices);
    /* Any list already taken is left for main to destroy. */
    if (!taken) return false;

    ov_interface_iterator_t *iterator = ov_interface_iterator_create(f->lists[0]);
    f->t1 = ov_interface_iterator_next(iterator);
    f->t = ov_interface_iterator_next(iterator);
    f->reserved = ov_interface_iterator_next(iterator);
    /* Exactly three interfaces are required: a third exists and a fourth next returns NULL. */
    const bool three = f->reserved && !ov_interface_iterator_next(iterator);
    ov_interface_iterator_destroy(iterator);
    iterator = ov_interface_iterator_create(f->lists[1]);
    f->old = ov_interface_iterator_next(iterator);
    ov_interface_iterator_destroy(iterator);
    return three && f->old;
}

int main(int argc, char **argv) {
    /* argv[1] is passed to sim_start along with the fleet and its two devices. The exit code is 2
       for wrong usage, 1 if the simulator or the interfaces fail, and otherwise the result of
       run_cases. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s OV_DEVICE_SIM\n", argv[0]);
        return 2;
    }
    sim simulator;
    if (!sim_start(&simulator, argv[1], fleet, 2)) return 1;

    ov_client_t *client = ov_client_create();
    ov_device_list_t *devices = sim_scan(client, 2);
    /* The client is destroyed right after the scan, so every case runs on lists that have outlived
       both the client and the device list. */
    ov_client_destroy(client);
    fixture f = {{NULL, NULL}, NULL, NULL, NULL, NULL};
    int status = 1;
    if (devices && take_interfaces(&f, devices)) {
        /* Order matters. Once-only faults are consumed in sequence, and state carries from one
           case to the next: config_to_device expects what config_from_device read, and
           nickname_length overwrites the names nicknames checks. */
        static const test_case cases[] = {
            {"status_record_rules", status_record_rules},
            {"status_values", status_values},
            {"config_from_device", config_from_device},
            {"config_to_device", config_to_device},
            {"tc10", tc10},
            {"nicknames", nicknames},
            {"nickname_length", nickname_length},
            {"identify", identify},
        };
        status = run_cases(cases, COUNT_OF(cases), &f);
    } else {
        fprintf(stderr, "the simulated interfaces could not be taken\n");
    }
    /* Runs on both paths. Only the lists actually taken are destroyed, and this happens before the
       simulator is stopped. */
    for (size_t i = 0; i < 2; ++i)
        if (f.lists[i]) ov_interface_list_destroy(f.lists[i]);
    sim_stop(&simulator);
    return status;
}
