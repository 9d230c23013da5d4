// The program's standard descriptors: kept taken while it runs, and checked
// at exit that every result written to standard output got there.
#include "standard_streams.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "exit_status.hpp"
#include "text_render.hpp"

namespace ov_client {

namespace {

// The first failure of standard output, 0 while there is none.
int output_error = 0;

void remember(int error) {
    if (output_error == 0) output_error = error != 0 ? error : EIO;
}

}  // namespace

void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one. Opened for the other
        // direction, /dev/null refuses the use the descriptor is meant for,
        // as the closed one did.
        open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    }
}

void flush_standard_output() {
    if (std::fflush(stdout) != 0) remember(errno);
}

void note_print_failure(const std::system_error &error) {
    if (std::ferror(stdout)) remember(error.code().value());
}

int finish_standard_output(int status) {
    flush_standard_output();
    // A write that failed inside the library's own flush leaves only the
    // error flag behind.
    if (std::ferror(stdout)) remember(EIO);
    if (std::fclose(stdout) != 0) remember(errno);
    if (output_error == 0) return status;
    render_lost_output(output_error);
    return status == exit_code(ExitStatus::Success) ? exit_code(ExitStatus::Failure) : status;
}

}  // namespace ov_client
