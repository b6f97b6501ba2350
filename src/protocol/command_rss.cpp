#include "protocol/command_rss.h"

#include "protocol/command_queue.h"
#include "protocol/device_protection.h"

namespace protocol {

ResendOutcome ResendCommand(SessionLine& line, const common::TStringBytes& request, const ResendOptions& options,
                            const LineExchange& exchange) {
    ResendOutcome out;
    if (request.length() < 5 || (request[1] & 0x80) != 0) return out;
    const std::uint8_t address = request[1];
    const std::uint8_t code = request[4];
    const bool keyDelivery = code == kRequestKeyDelivery;
    const int attempts = resendAttempts(code, options.reloop, options.strongReloop);
    int waitTimeOut = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::vector<std::uint8_t> plain = request.AsBytes();
        if (line.LogCommand && line.logLine)
            line.logLine(exchangeLogTime() + ":" + logFrameHex(plain, keyDelivery, false));
        if (address != 0 && line.PostLostDevice.test(address)) {
            if (line.LogCommand && line.logLine) line.logLine(" нет ответа, устройство потеряно");
            out.lost = true;
            out.ok = false;
            return out;
        }
        common::TStringBytes wire = request;
        if (line.nonces) CryptString(wire, line.FCodeSession, line.Keys, *line.nonces);
        ++out.attempts;
        const bool ok = exchange(wire, waitTimeOut);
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
            return out;
        }
    }
    return out;
}

}  // namespace protocol
