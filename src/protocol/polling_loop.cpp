#include "protocol/polling_loop.h"

#include <filesystem>
#include <thread>

#include "platform/serial_port_names.h"
#include "protocol/card_code_redaction.h"
#include "protocol/device_requests.h"
#include "protocol/full_key.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"

namespace protocol {

namespace {

// Ends a round: work was switched off or the thread is stopping.
struct RoundEnded {};

// The event's bytes joined by "-", a card code in it hidden but for its
// last two bytes.
std::string hexJoined(const common::TStringBytes& bytes) {
    const std::vector<std::uint8_t> event = bytes.AsBytes();
    return hexWithHidden(event, hiddenCardCodeBytes(event, true), '-');
}

}  // namespace

void PollingLoop::pass(std::stop_token stop) {
    try {
        round(stop);
    } catch (const RoundEnded&) {
    }
}

void PollingLoop::stopCheck(std::stop_token stop) const {
    if (stop.stop_requested() || !s_.Work()) throw RoundEnded{};
}

void PollingLoop::pause(std::stop_token stop, int ms, const std::string& watchPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An unplugged adapter that comes back is reopened at once, not at the
    // next slow attempt.
    const bool watch = !watchPath.empty() && !fs::exists(watchPath, ec);
    const auto due = LineWake::Clock::now() + std::chrono::milliseconds(ms);
    while (!stop.stop_requested() && s_.Work()) {
        const LineWake::Woken woken = s_.Thread().wake().waitUntil(due, stop, watch ? watchPath : std::string());
        if (woken == LineWake::Woken::Due || woken == LineWake::Woken::PathBack) return;
    }
}

void PollingLoop::report(const OwnerMessage& message) {
    if (!s_.ReportToOwner(message)) throw RoundEnded{};
}

void PollingLoop::round(std::stop_token stop) {
    stopCheck(stop);
    if (s_.Thread().ClosedPort) {
        if (s_.LogCommand) s_.LogLine("1))))))");
        s_.CloseTransport();
        s_.LoopProcStoped = true;
        pause(stop, 10, {});
        stopCheck(stop);
    }
    keepPortOpen(stop);

    const int kind = s_.FIsSuperMode ? 2 : s_.LoopInterface;
    if (kind == 1 && s_.Work()) {
        // A key proposal that failed in the last round is tried again now.
        s_.NewKeyRound();
        if (!s_.RunStatisticStep()) throw RoundEnded{};
        s_.fLoopProc = false;
        const int passes = s_.Thread().First ? 11 : 1;
        for (int p = 0; p < passes; ++p) {
            const int count = s_.schedule.MainSequenceCount;
            for (int i = 0; i < count; ++i) {
                s_.fLoopProc = true;
                s_.LoopProcStoped = false;
                LoopProc(0);
                stopCheck(stop);
                if (runOwnerCommands) runOwnerCommands();
                if (count < 10 || (i + 1) % 10 == 0) resetTextRing();
                // A port that went away during the pass: back to reopening.
                if (s_.IsInvalidHandleValue()) break;
            }
            if (s_.IsInvalidHandleValue()) break;
        }
        s_.fLoopProc = false;
        s_.Thread().First = false;
        if (s_.loss.FPSearchLostDevices && !s_.IsInvalidHandleValue()) {
            s_.SearchLostDevice();
            stopCheck(stop);
        }
        resetTextRing();
        stopCheck(stop);
        std::this_thread::yield();
        stopCheck(stop);
        pause(stop, 20, {});
    } else {
        // Console polling is not done here: idle rather than spin.
        pause(stop, 20, {});
    }
    stopCheck(stop);
    if (runOwnerCommands) runOwnerCommands();
    const std::uint32_t period = s_.tmSendA();
    if (period != 0 && s_.NowMs() - analogueSince_ >= static_cast<std::int64_t>(period)) {
        analogueSince_ = s_.NowMs();
        if (!s_.RunAnalogueStep()) throw RoundEnded{};
    }
    stopCheck(stop);
}

void PollingLoop::resetTextRing() {
    std::lock_guard lock(s_.PostCritSect());
    s_.commands.QStart = 0;
    s_.commands.QStop = 0;
}

void PollingLoop::keepPortOpen(std::stop_token stop) {
    std::string path;
    path = s_.PortPath();
    // The port may also have been opened again from outside the loop (work
    // switched off and on): a failure is over whoever ended it.
    if (!s_.IsInvalidHandleValue()) {
        if (backoff_.failing()) portBack(path);
        return;
    }
    int delay = ReopenBackoff::kFastDelayMs;
    while (s_.IsInvalidHandleValue() && !stop.stop_requested()) {
        pause(stop, delay, path);
        stopCheck(stop);
        const int error = s_.FCommTeral->lastError().value();
        if (s_.OpenPort()) {
            portBack(path);
            break;
        }
        ++s_.counters.StatReInit;
        const ReopenBackoff::Step step = backoff_.failed(s_.NowMs(), error);
        if (!step.logLine.empty()) s_.LogLine(step.logLine);
        if (backoff_.failuresInRow() == 1) {
            // Once per failure: what the owner has queued for this line will
            // not be sent until the port is back, and it should know why.
            portFailed_ = true;
            OwnerMessage m;
            m.reason = kReasonPortFailed;
            m.path = path;
            m.error = s_.FCommTeral->lastError().message();
            report(m);
        }
        if (step.declareAllLost) s_.LostAllDevices();
        delay = step.delayMs;
        stopCheck(stop);
    }
}

void PollingLoop::portBack(const std::string& path) {
    const std::string line = backoff_.recovered();
    if (!line.empty()) s_.LogLine(line);
    if (!portFailed_.exchange(false)) return;
    // The owner heard of the failure: it hears of the return.
    OwnerMessage m;
    m.reason = kReasonPortBack;
    m.path = path;
    report(m);
}

void PollingLoop::LoopProc(std::uint8_t address) {
    ++s_.counters.LoopProcCounter;
    if (s_.schedule.MainSequenceCount == 0) return;
    if (address == 0) {
        std::lock_guard lock(s_.PostCritSect());
        PollSchedule& schedule = s_.schedule;
        const int slot = nextScheduleSlot(schedule.MainSequence, schedule.MainSequenceCount, schedule.LoopIndex);
        if (slot == 0) return;
        schedule.LoopIndex = slot;
        address = schedule.MainSequence[static_cast<std::size_t>(slot)];
    }
    if (address == 0 || address > 127) return;
    countPoll(s_.loss.Statistic[address]);
    if (!s_.Work()) return;

    const bool answered =
        s_.NewSessionSend(s_.Protected(pollFrame(address)), true) && s_.AnswerString.length() > 5;
    if (!answered) {
        onNoAnswer(address);
        return;
    }
    s_.loss.LastAnswerTime[address] = std::chrono::system_clock::now();
    if (s_.LogCommand) {
        const std::uint8_t code = s_.AnswerString[3];
        if (code == kAnswerEvent || code == kAnswerEventAlt)
            s_.LogLine(s_.DateTimeText() + ":событие " + hexJoined(s_.AnswerString));
        else if (code == kAnswerEventInitiative)
            s_.LogLine(s_.DateTimeText() + ":инициатива события " + hexJoined(s_.AnswerString));
    }
    onAnswer(address);
}

void PollingLoop::onNoAnswer(std::uint8_t address) {
    ++s_.counters.StatBadSes;
    if (s_.counters.StatLastWasBad) ++s_.counters.StatDoubleBadSes;
    s_.counters.StatLastWasBad = true;
    if (s_.LogCommand) s_.LogLine(s_.DateTimeText() + ":нет ответа на запрос н.событий " + std::to_string(address));

    const bool inLost = s_.PostLostDevice.test(address);
    const LossLimits limits{s_.loss.DeviceTimeout, s_.loss.ContractsNoAnswer, s_.loss.FPercentBadLoop};
    const NoAnswerOutcome out = accountNoAnswer(s_.loss.Statistic[address], inLost, limits, s_.NowMs());
    if (out.badLoopReport) {
        OwnerMessage m;
        m.reason = kReasonBadLoop;
        m.address = address;
        m.value = s_.LoopInterface;
        report(m);
    }
    if (s_.schedule.PrioritySum == 0) s_.schedule.PrioritySum = 15;
    if (!out.lossDue) return;

    s_.LogLine("Время ожидания:" + std::to_string(out.silentForMs / 1000) + "." +
               std::to_string(out.silentForMs % 1000 / 100) + " с");
    if (s_.devices.GetDeviceVersion(address) == kVersionBackgroundSearch) {
        // A background-search address that answered once and fell silent:
        // no longer polled.
        s_.schedule.Devices[address] = kStateNotPolled;
        s_.devices.SetDeviceVersion(address, kStateNotPolled);
        s_.Rebuild();
    }
    if (s_.PostLostDevice.test(address)) return;
    s_.schedule.Devices[address] = kStateLost;
    s_.PostLostDevice.set(address);
    s_.Rebuild();
    clearPollStatistic(s_.loss.Statistic[address]);
    OwnerMessage m;
    m.reason = kReasonDeviceLost;
    m.address = address;
    report(m);
    if (!s_.ReportZonesGone(address, kZoneDeviceLostEvent)) throw RoundEnded{};
}

void PollingLoop::onAnswer(std::uint8_t address) {
    accountAnswer(s_.loss.Statistic[address], s_.NowMs());
    // The event answer is kept: identification below overwrites AnswerString.
    const common::TStringBytes answer = s_.AnswerString;

    if (s_.PostLostDevice.test(address)) {
        s_.PostLostDevice.reset(address);
        if (s_.IdentifyAgain(address)) {
            clearPollStatistic(s_.loss.Statistic[address]);
            OwnerMessage m;
            m.reason = kReasonDeviceFound;
            m.address = address;
            report(m);
        } else {
            s_.PostLostDevice.set(address);
        }
    }

    const std::uint8_t code = answer[3];
    if (code == kAnswerNoEvent) {
        s_.counters.StatLastWasBad = false;
    } else if (code == kAnswerEvent || code == kAnswerEventAlt || code == kAnswerEventInitiative) {
        s_.counters.StatLastWasBad = false;
        // A short key-code event becomes the full one before the waiting
        // list, the relay or the owner sees it.
        if (!s_.HandOverEvent(address, expandKeyEvent(s_, address, answer))) throw RoundEnded{};
    } else {
        // An answer code a poll never gets: whatever answers there is not
        // the device we knew.
        s_.Keys.Keys[address] = 0;
        s_.schedule.Devices[address] = kStateLost;
        s_.Rebuild();
        OwnerMessage m;
        m.reason = kReasonFalseDevice;
        m.address = address;
        report(m);
        if (!s_.ReportZonesGone(address, kZoneDeviceFalseEvent)) throw RoundEnded{};
        s_.PostLostDevice.set(address);
    }
}

}  // namespace protocol
