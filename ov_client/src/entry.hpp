// The program's entry sequence: parse, scan once, run one command, report
// the outcome on the right channel and turn it into the exit status.
#pragma once

#include <string>
#include <vector>

#include "args.hpp"
#include "device.hpp"
#include "error.hpp"
#include "output.hpp"
#include "ov_sdk_client/client.hpp"
#include "unopened_devices.hpp"

namespace ov_client {

class FleetAsOpened;

// Returns the exit status (exit_status.hpp): success, failure after a
// reported error, usage when the parser refused the command line (success
// for help and version), 128 + n after an interrupt by signal n.
int main(int argc, char **argv);

// Creates the client, finds the devices and runs the command.
Status run(const Args &args, const Output &output);

// Runs one command on the device list and shows its result. The named
// devices that could not be opened count among a fleet run over --all, and
// make any run end as a failure once it has done the rest. A fleet command
// already worked on as the devices opened (`as_opened`) is only reported.
Status run_with_devices(ov_sdk_client::Client &client, DeviceList &devices, const Args &args,
                        const Output &output, const std::vector<UnopenedDevice> &unopened = {},
                        FleetAsOpened *as_opened = nullptr);

}  // namespace ov_client
