// The program's standard descriptors: kept taken while it runs, and checked
// at exit that every result written to standard output got there.
#pragma once

#include <system_error>

namespace ov_client {

// A closed standard descriptor gets a stand-in that fails every read or
// write with "Bad file descriptor", so no socket takes its number and
// receives our output or feeds our input.
void hold_standard_descriptors();

// Flushes standard output; a failure is remembered for the exit status.
void flush_standard_output();

// A print that threw: remembered when it was standard output that failed.
void note_print_failure(const std::system_error &error);

// Flushes and closes standard output. When any output was lost, tells so on
// standard error and turns a success `status` into a failure.
int finish_standard_output(int status);

}  // namespace ov_client
