// Where the programs under test are, and how a test runs ov_client.
#pragma once

#include <string>
#include <vector>

#include "json_documents.hpp"
#include "process.hpp"

namespace ov_cli_test {

// Short scans keep the suite fast; the simulator answers on loopback at once.
inline constexpr const char *kScanMs = "500";

inline Outcome ov_client(std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), OV_CLIENT_PATH);
    Outcome outcome = run_process(args, input);
    record_json_run(args, outcome);
    return outcome;
}

// With a short scan in front of the command.
inline Outcome ov_client_scan(std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(), {"--mdns-timeout", kScanMs});
    return ov_client(std::move(args), input);
}

}  // namespace ov_cli_test
