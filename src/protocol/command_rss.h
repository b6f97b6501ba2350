#pragma once
// The resending exchange that carries a queued command to its device.
//
// A command is tried up to `reloop` times (`strongReloop` for key deliveries
// and clock settings); each attempt is protected for the address's key and
// exchanged on the line. A command to an address in the lost set gives up
// before touching the line. A broadcast (address 0) expects no answer.

#include <cstdint>
#include <functional>
#include <vector>

#include "common/string_bytes.h"
#include "protocol/session_send.h"

namespace protocol {

struct ResendOutcome {
    bool ok = false;
    int attempts = 0;        // exchanges made on the line
    bool lost = false;       // gave up: the address is in the lost set
    bool broadcast = false;  // a successful broadcast (nothing to wait for)
    // Statistics to add: every attempt but a successful broadcast counts as
    // a command, every failed one as a bad command.
    int commands = 0;
    int badCommands = 0;
    std::vector<std::uint8_t> answer;  // the accepted answer (checksum last)
};

struct ResendOptions {
    bool NeedWaitResult = true;
    bool NoSendConfirmation = false;
    int reloop = 5;
    int strongReloop = 15;
};

// One exchange of an already protected request: true when answered (the
// answer is then in line.AnswerString). `waitTimeOut` 0 = the configured
// wait.
using LineExchange = std::function<bool(const common::TStringBytes& request, int waitTimeOut)>;

// Runs the attempts. Requests shorter than 5 bytes, or already marked
// protected (bit 7 of the address), are not sent.
ResendOutcome ResendCommand(SessionLine& line, const common::TStringBytes& request, const ResendOptions& options,
                            const LineExchange& exchange);

}  // namespace protocol
