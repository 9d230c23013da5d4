/* A device handle keeps working after its device restarts on the same
 * address: the simulator process is stopped and started again on the same
 * port, as a device restarting with new firmware, and the handle from the
 * first scan reads the new firmware version. Another device answering there
 * fails the request; the right one back answers it again. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>

#include "check.h"
#include "ov_api.h"
#include "sim.h"

/* A fixed port: every C suite runs in a network namespace of its own. */
#define FLEET(serial, version)                                                          \
    "{ \"devices\": [ { \"serial_number\": " serial ", \"port\": 47311,"                  \
    "  \"name\": \"restarting\", \"firmware_version\": \"" version "\" } ] }"

typedef struct fixture {
    const char *program;
    sim simulator;
    ov_client_t *client;
    ov_device_list_t *list;
    ov_device_t *device;
} fixture;

static ov_api_status_t firmware_version(ov_device_t *device, char *buffer, size_t size) {
    memset(buffer, 0, size);
    return ov_device_get_firmware_version(device, buffer, size);
}

static bool restart(fixture *f, const char *fleet) {
    sim_stop(&f->simulator);
    return sim_start(&f->simulator, f->program, fleet, 1);
}

static void restarted_with_new_firmware(void *context) {
    fixture *f = context;
    char buffer[64];
    REQUIRE(CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_SUCCESS));
    CHECK_STR(buffer, "1.4.2");
    REQUIRE(CHECK(restart(f, FLEET("1000001", "2.0.0"))));
    CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_SUCCESS);
    CHECK_STR(buffer, "2.0.0");
    /* Its interfaces share the connection, and so its new one. */
    REQUIRE(CHECK(restart(f, FLEET("1000001", "2.0.1"))));
    ov_interface_list_t *interfaces = NULL;
    REQUIRE(CHECK_EQ(ov_device_get_interfaces(f->device, &interfaces), OV_API_STATUS_SUCCESS));
    ov_interface_iterator_t *iterator = ov_interface_iterator_create(interfaces);
    ov_interface_t *first = ov_interface_iterator_next(iterator);
    ov_interface_iterator_destroy(iterator);
    if (CHECK(first != NULL)) {
        REQUIRE(CHECK(restart(f, FLEET("1000001", "2.0.2"))));
        CHECK_EQ(ov_interface_get_nickname(first, buffer, sizeof buffer), OV_API_STATUS_SUCCESS);
    }
    ov_interface_list_destroy(interfaces);
    CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_SUCCESS);
    CHECK_STR(buffer, "2.0.2");
}

static void another_device_is_refused_until_the_right_one_is_back(void *context) {
    fixture *f = context;
    char buffer[64];
    REQUIRE(CHECK(restart(f, FLEET("1000002", "3.0.0"))));
    CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_TCP_STREAM_WRITE_ERROR);
    uint64_t serial_number = 0;
    CHECK_EQ(ov_device_get_serial_number(f->device, &serial_number), OV_API_STATUS_SUCCESS);
    CHECK_EQ(serial_number, 1000001);

    sim_stop(&f->simulator);
    CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_TCP_STREAM_WRITE_ERROR);

    REQUIRE(CHECK(sim_start(&f->simulator, f->program, FLEET("1000001", "3.0.1"), 1)));
    CHECK_EQ(firmware_version(f->device, buffer, sizeof buffer), OV_API_STATUS_SUCCESS);
    CHECK_STR(buffer, "3.0.1");
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SIMULATOR\n", argv[0]);
        return 2;
    }
    fixture f = {.program = argv[1]};
    if (!sim_start(&f.simulator, f.program, FLEET("1000001", "1.4.2"), 1)) {
        fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    f.client = ov_client_create();
    f.list = f.client ? sim_scan(f.client, 1) : NULL;
    f.device = f.list ? ov_device_list_find_by_index(0, f.list) : NULL;
    int status = 1;
    if (f.device) {
        static const test_case cases[] = {
            {"restarted_with_new_firmware", restarted_with_new_firmware},
            {"another_device_is_refused_until_the_right_one_is_back",
             another_device_is_refused_until_the_right_one_is_back},
        };
        status = run_cases(cases, COUNT_OF(cases), &f);
    } else {
        fprintf(stderr, "the simulated device was not found\n");
    }
    if (f.list) ov_device_list_destroy(f.list);
    if (f.client) ov_client_destroy(f.client);
    sim_stop(&f.simulator);
    return status;
}
