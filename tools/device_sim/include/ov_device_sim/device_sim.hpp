// The whole public face of the device simulator in one include: fleet
// description, faults, command codes and the Simulator itself.
#pragma once

#include "ov_device_sim/command_codes.hpp"
#include "ov_device_sim/fault.hpp"
#include "ov_device_sim/fleet.hpp"
#include "ov_device_sim/simulator.hpp"
