// `device get-info --all` over a thousand simulated devices, each on a
// loopback address of its own, against the bare client in the same run.
#pragma once

#include <optional>

namespace ov_bench {

struct ThousandInfo {
    double bare_ms = 0;    // median wall time of the bare client's rounds
    double client_ms = 0;  // of ov_client's
    double wall_ratio = 0;  // median of the rounds' ratios
    int rounds = 0;
};

// Absent (after saying why on standard error) when a run fails.
std::optional<ThousandInfo> measure_thousand_device_info();

}  // namespace ov_bench
