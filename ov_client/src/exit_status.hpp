// How ov_client ends, as scripts read it from the exit status.
#pragma once

namespace ov_client {

enum class ExitStatus : unsigned char {
    Success = 0,
    Failure = 1,  // an error was reported on standard error
    Usage = 2,    // the parser refused the command line and said why
};

// The status the process returns.
constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

// The status of a run an interrupt ended after its report, as a shell gives
// for a program the signal ended: 128 + n.
constexpr int interrupted_status(int signal) { return 128 + signal; }

}  // namespace ov_client
