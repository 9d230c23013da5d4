// How a one-device get-status reads its interfaces: chosen by the output
// layer (text shows each interface as it is read, JSON wants them all) and
// followed by the command.
#pragma once

#include <functional>

#include "results.hpp"

namespace ov_client::device {

// `on_interface` gets each interface as it is read, so that the text shows
// it before a notice the next one gives; with `every_interface` a failed
// interface is recorded and the next read (the JSON document shows them
// all), else it ends the command.
struct StatusReading {
    std::function<void(const InterfaceState &)> on_interface;
    bool every_interface = false;
};

}  // namespace ov_client::device
