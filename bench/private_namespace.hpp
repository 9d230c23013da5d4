// Keeps benchmarks that send mDNS off the host's networks: they run only in a
// private network namespace with nothing but loopback, re-executing themselves
// through tests/netns_run when started elsewhere.
#pragma once

namespace ov_bench {

// Returns when already inside such a namespace. Otherwise re-executes the
// program through tests/netns_run and never returns; on failure it prints
// why and exits with status 2.
void ensure_private_namespace(const char *program, char **argv);

}  // namespace ov_bench
