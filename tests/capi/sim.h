/* A device simulator process for the C suites: started from a JSON fleet in
 * a private temporary folder (its working directory, where firmware images
 * land), found by scanning, stopped at the end. */
#ifndef CAPI_SIM_H
#define CAPI_SIM_H

#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#include "ov_api.h"

typedef struct sim {
    pid_t pid;
    int output; /* read end of the simulator's standard output */
    char folder[64];
} sim;

/* Runs `program` on the fleet and waits until it listens on `devices`
 * ports (one line each on its standard output). */
bool sim_start(sim *s, const char *program, const char *fleet_json, size_t devices);
/* Stops the simulator and removes its folder. */
void sim_stop(sim *s);

/* Path of a file in the simulator's folder; returns `path`. */
char *sim_path(const sim *s, const char *name, char *path, size_t size);

/* Scans until a scan lists exactly `devices` devices (the announcements may
 * take a while to be heard); null if that never happens within the bound. */
ov_device_list_t *sim_scan(ov_client_t *client, size_t devices);

/* Number of devices in a list, by walking it. */
size_t device_count(ov_device_list_t *list);

#endif
