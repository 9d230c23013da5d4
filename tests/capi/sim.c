/* Process handling for the simulator: fork and exec with a pipe on its
 * standard output, bounded waits for its start and its end. */
#define _XOPEN_SOURCE 700

#include "sim.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Bounds: starting waits at most 100 polls of 100 ms, stopping gives SIGTERM 5 s before SIGKILL,
   and sim_scan tries 20 scans of 500 ms, about 10 s in all. */
enum {
    kStartTimeoutMs = 10000,
    kStopTimeoutMs = 5000,
    kScanAttempts = 20,
    kScanMs = 500,
};

char *sim_path(const sim *s, const char *name, char *path, size_t size) {
    /* snprintf truncates a path longer than size, so callers must give room for the folder plus
       the name. */
    snprintf(path, size, "%s/%s", s->folder, name);
    return path;
}

static bool write_file(const char *path, const char *text) {
    FILE *file = fopen(path, "w");
    if (!file) return false;
    const bool ok = fputs(text, file) >= 0;
    /* The file is closed even when the write failed, and success needs both the write and the
       close. */
    return fclose(file) == 0 && ok;
}

static void remove_folder(const char *folder) {
    DIR *dir = opendir(folder);
    if (!dir) return;
    char path[512];
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        /* remove fails on a non-empty directory, which is then emptied by recursion and removed at
           the end of that call. */
        if (remove(path) != 0) remove_folder(path);
    }
    closedir(dir);
    rmdir(folder);
}

/* Counts lines on the simulator's output until `lines` arrived, the
 * simulator ended, or the time ran out. */
static bool wait_for_lines(int fd, size_t lines) {
    size_t seen = 0;
    /* waited counts polls, not real time: a poll that returns early with data still adds 100 ms,
       so the loop ends after at most 100 polls. */
    for (int waited = 0; seen < lines && waited < kStartTimeoutMs; waited += 100) {
        struct pollfd ready = {.fd = fd, .events = POLLIN};
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        /* Zero means end of file: the simulator ended or closed its output before announcing every
           device. */
        if (n <= 0) return false;
        /* Lines may span chunks, so only newline bytes are counted; a start announcing two devices
           needs two of them. */
        for (ssize_t i = 0; i < n; ++i) seen += chunk[i] == '\n';
    }
    return seen >= lines;
}

bool sim_start(sim *s, const char *program, const char *fleet_json, size_t devices) {
    /* The simulator runs in its folder, so a relative program path would
     * no longer lead to it. */
    char program_path[PATH_MAX];
    if (!realpath(program, program_path)) return false;
    /* mkdtemp replaces the trailing XXXXXX in place, so the template must sit in the writable
       folder field. */
    snprintf(s->folder, sizeof s->folder, "/tmp/capi-sim-XXXXXX");
    if (!mkdtemp(s->folder)) return false;
    char fleet[128];
    if (!write_file(sim_path(s, "fleet.json", fleet, sizeof fleet), fleet_json)) return false;

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    /* Flushing first keeps stdio buffers from being copied into the child and written twice. */
    fflush(NULL);
    s->pid = fork();
    if (s->pid == 0) {
        /* A suite that crashes must not leave its simulator behind. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        /* The child's standard output goes into the pipe, and both original descriptors are closed
           so only the duplicate remains. */
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (chdir(s->folder) == 0)
            execl(program_path, program_path, "--fleet", fleet, (char *)NULL);
        /* Reached only if chdir or execl failed; _exit skips the stdio flush and exit handlers
           copied from the parent. */
        _exit(127);
    }
    /* The parent must drop the write end, or read would never see end of file when the simulator
       dies. */
    close(pipe_fds[1]);
    s->output = pipe_fds[0];
    /* After a failed fork pid is negative, which sim_stop skips, but it still closes the pipe and
       removes the folder. */
    if (s->pid < 0 || !wait_for_lines(s->output, devices)) {
        fprintf(stderr, "simulator %s did not start\n", program);
        sim_stop(s);
        return false;
    }
    return true;
}

void sim_stop(sim *s) {
    if (s->pid > 0) {
        kill(s->pid, SIGTERM);
        int status;
        int waited = 0;
        /* waitpid with WNOHANG returns 0 while the child runs; a reap or an error ends the loop. */
        while (waitpid(s->pid, &status, WNOHANG) == 0) {
            if (waited >= kStopTimeoutMs) {
                kill(s->pid, SIGKILL);
                waitpid(s->pid, &status, 0);
                break;
            }
            nanosleep(&(struct timespec){.tv_nsec = 10 * 1000 * 1000}, NULL);
            waited += 10;
        }
        /* Resetting pid here and output below makes a second sim_stop leave the process and
           descriptors alone. */
        s->pid = 0;
    }
    if (s->output >= 0) close(s->output);
    s->output = -1;
    remove_folder(s->folder);
}

size_t device_count(ov_device_list_t *list) {
    size_t count = 0;
    while (ov_device_list_find_by_index(count, list)) ++count;
    return count;
}

ov_device_list_t *sim_scan(ov_client_t *client, size_t devices) {
    for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
        ov_device_list_t *list = NULL;
        if (ov_client_scan_for_devices_with_timeout(client, &list, kScanMs) != OV_API_STATUS_SUCCESS)
            continue;
        /* A list with the wrong count is destroyed and the scan repeated, since announcements may
           still be arriving. */
        if (device_count(list) == devices) return list;
        ov_device_list_destroy(list);
    }
    fprintf(stderr, "no scan listed the %zu simulated devices\n", devices);
    return NULL;
}
