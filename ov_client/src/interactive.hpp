// The interactive session: reads command lines with a line editor and runs
// each against the scanned device list, rescanning on request.
#pragma once

#include "device.hpp"
#include "error.hpp"
#include "output.hpp"
#include "ov_sdk_client/client.hpp"

namespace ov_client::interactive {

// On a terminal, Tab completes the words of the session's command line.
// Ends with success on `quit`, Ctrl-C, end of input or a failed read (after
// Ctrl-C or Ctrl-D on a terminal with a line end, for the shell's prompt);
// IoStreamError when the editor cannot be set up or the history refuses a
// line. Errors of single lines are printed and the session goes on.
Status run(ov_sdk_client::Client &client, DeviceList &devices, bool vi, const Output &output);

}  // namespace ov_client::interactive
