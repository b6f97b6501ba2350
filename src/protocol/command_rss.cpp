/*
 * Carries one queued command through repeated line exchanges until it is answered, the address is
 * found lost, or the attempts run out, and reports counts for the session statistics. The caller
 * supplies the exchange. ResendCommand logs each step, protects a copy of the request with the
 * session keys when nonces exist, and stores the key of a proposal that keyEchoed confirms.
 */
#include "protocol/command_rss.h"

#include "protocol/command_queue.h"
#include "protocol/device_protection.h"

namespace protocol {

bool keyEchoed(const common::TStringBytes& proposal, const common::TStringBytes& answer) noexcept {
    return proposal.length() >= 5 && proposal[4] == kRequestKeyDelivery && answer.length() >= 4 &&
           answer[3] == kAnswerKeyDelivery && answer[4] == proposal[5];
}

ResendOutcome ResendCommand(SessionLine& line, const common::TStringBytes& request, const ResendOptions& options,
                            const LineExchange& exchange) {
    ResendOutcome out;
    if (request.length() < 5 || (request[1] & 0x80) != 0) return out;
    const std::uint8_t address = request[1];
    const std::uint8_t code = request[4];
    const bool keyDelivery = code == kRequestKeyDelivery;
    // With reloop 5, strongReloop 15 and keyReloop 0, request code 17 or 41 gets 15 attempts and
    // other codes get 5. A keyReloop of 1 makes a key proposal try once.
    const int attempts = keyDelivery && options.keyReloop > 0
                             ? options.keyReloop
                             : resendAttempts(code, options.reloop, options.strongReloop);
    int waitTimeOut = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::vector<std::uint8_t> plain = request.AsBytes();
        if (line.LogCommand && line.logLine)
            line.logLine(exchangeLogTime() + ":" + logFrameHex(plain, keyDelivery, false));
        // Checked on every attempt, so an address marked lost between attempts stops the retries
        // without another exchange.
        if (address != 0 && line.PostLostDevice.test(address)) {
            if (line.LogCommand && line.logLine) line.logLine(" нет ответа, устройство потеряно");
            out.lost = true;
            out.ok = false;
            return out;
        }
        // Protection starts from the plain request on each attempt, never from the previous
        // attempt's wire form.
        common::TStringBytes wire = request;
        if (line.nonces) CryptString(wire, line.FCodeSession, line.Keys, *line.nonces);
        ++out.attempts;
        const bool ok = exchange(wire, waitTimeOut);
        // A successful broadcast returns without counting a command. A failed broadcast is counted
        // and retried like any other request.
        if (ok && address == 0) {
            out.ok = true;
            out.broadcast = true;
            if (line.LogCommand && line.logLine) line.logLine("общая команда не ждем ответа");
            return out;
        }
        ++out.commands;
        if (!ok) ++out.badCommands;
        const std::vector<std::uint8_t> answer = line.AnswerString.AsBytes();
        if (line.LogCommand && line.logLine)
            line.logLine(ok ? exchangeLogTime() + ":" + logFrameHex(answer, keyDelivery, true) : ":нет ответа");
        // A short (or missing) answer: give the device more time next.
        waitTimeOut = answer.size() < 5 ? line.CmdTimeoutConstant + 80 : 0;
        if (ok) {
            out.ok = true;
            out.answer = answer;
            if (keyDelivery && keyEchoed(request, line.AnswerString)) {
                line.Keys.Keys[address & 0x7F] = request[5];
                out.keyStored = true;
            }
            return out;
        }
    }
    return out;
}

}  // namespace protocol
