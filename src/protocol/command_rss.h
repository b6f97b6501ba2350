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
    bool keyStored = false;            // a key proposal was confirmed and its key stored
};

// The answer confirms the key proposal: answer code 18 with the proposed
// key byte (proposal position 5) echoed at position 4.
bool keyEchoed(const common::TStringBytes& proposal, const common::TStringBytes& answer) noexcept;

struct ResendOptions {
    bool NeedWaitResult = true;
    bool NoSendConfirmation = false;
    int reloop = 5;
    int strongReloop = 15;
    // Attempts for a key proposal (request code 17); 0 = strongReloop. A
    // synchronous proposal is tried once.
    int keyReloop = 0;
};

// One exchange of an already protected request: true when answered (the
// answer is then in line.AnswerString). `waitTimeOut` 0 = the configured
// wait.
using LineExchange = std::function<bool(const common::TStringBytes& request, int waitTimeOut)>;

// Runs the attempts. Requests shorter than 5 bytes, or already marked
// protected (bit 7 of the address), are not sent. A key proposal whose
// answer has answer code 18 and echoes the proposed key byte at position 4
// stores that key for the address (line.Keys); any other answer leaves
// the keys alone.
ResendOutcome ResendCommand(SessionLine& line, const common::TStringBytes& request, const ResendOptions& options,
                            const LineExchange& exchange);

}  // namespace protocol
