#pragma once
// Text commands that steer a running simulator (the CLI reads them from
// standard input; a later control socket can take the same lines).
//
//   event ADDR CODE EVENT ZONE [EXTRA...]   queue an event (CODE 4, 12, 14)
//   present ADDR 0|1                        take a device off / put it back
//   analogue ADDR ZONE VALUE                set an analogue value
//   value ADDR ai|ao|di|do INDEX VALUE      set a value parameter reads report
//                                           (steady; a discrete one is a byte)
//   key ADDR KEY                            set a device's protection key
//   fault KIND [NAME=VALUE...]              add a fault rule; names as in the
//                                           configuration file (address,
//                                           requestCode, skip, count, every,
//                                           probability, delayMs, keepBytes),
//                                           plus forMs for "silence" (from now)
//   clear-faults                            drop every fault rule
//   reopen [MS]                             close the line for MS ms (200)
//   status                                  counters
//   quit                                    stop the simulator
//
// Numbers are decimal or 0x-hex. Never throws; a bad line gets an error
// reply and changes nothing.

#include <string>
#include <string_view>

#include "teral_sim/line_simulator.h"

namespace teral_sim {

struct ControlReply {
    bool ok = false;
    bool quit = false;
    std::string text;  // Russian, one line
};

ControlReply runControlCommand(LineSimulator& sim, std::string_view line);

}  // namespace teral_sim
