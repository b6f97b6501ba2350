// The session's side of owners' commands: queueing (CommandRSS) and their
// execution on the polling thread between polls.

#include <bitset>
#include <chrono>
#include <string>

#include "protocol/command_rss.h"
#include "protocol/device_requests.h"
#include "protocol/full_key.h"
#include "protocol/polling_loop.h"
#include "protocol/rs_session.h"

namespace protocol {

namespace {

// Statistic zones released after a failed command.
inline constexpr int kStatisticReleased = 123123;
// From this command of one pass on, every command is followed by a poll.
inline constexpr int kCommandsBeforeInterleave = 25;

}  // namespace

int TRSSession::CommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                           const TCommPackSender* pkuDATA, std::int64_t FullAddress, int GenGuid, int WParam,
                           std::uint8_t CountReguest) {
    std::lock_guard lock(PostCritSect_);
    if (pkuDATA && pkuDATA->AddrPKU == 0) return -1;
    // Console relaying comes with the consoles: nothing can route these yet.
    if (pkuDATA || LoopInterface == 2) return -1;
    TLoopMessage record;
    record.GUID = CommandCounter::global().take(GenGuid);
    record.Handle = PostHandle;
    record.Msg = Msg;
    record.Fast = static_cast<std::uint8_t>(Fast);
    record.FullAddress = FullAddress;
    record.WParam = WParam;
    record.CountReguest = CountReguest;
    record.Data = Command.AsBytes();
    const int number = record.GUID;
    EnqueueLocked(std::move(record));
    return number;
}

void TRSSession::Enqueue(TLoopMessage record) {
    std::lock_guard lock(PostCritSect_);
    EnqueueLocked(std::move(record));
}

void TRSSession::EnqueueLocked(TLoopMessage record) {
    record.QueryLparam = commandRequestCode(record.Data, false);
    const int number = record.GUID;
    commands.LoopMessage.add(std::move(record));
    ++commands.CmdCount;
    if (LogCommand)
        LogLine("Команда " + std::to_string(number) + "  помещена в буфер Всего:" + std::to_string(commands.CmdCount.load()));
}

bool TRSSession::PostSession(const common::TStringBytes& Data, bool /*NeedWaitResult*/,
                             const TCommPackSender* CommPackSender) {
    // Console relaying comes with the consoles.
    if (CommPackSender || LoopInterface == 2 || FIsSuperMode) return false;
    return PostRequest(Data, false);
}

bool TRSSession::PostRequest(const common::TStringBytes& Data, bool clearKeyFirst) {
    std::lock_guard lock(PostCritSect_);
    if (Data.length() < 4) return false;
    const std::uint8_t address = Data[1] & 0x7F;
    if (PostLostDevice.test(address)) return false;
    if (Data[4] == kRequestSetTime && address >= 1 &&
        !setTimeAccepted(NoTime, devices.GetDeviceType(address), devices.GetDeviceVersion(address)))
        return false;
    // The ring the loop empties every few polls: a flood of posted frames
    // between two emptyings is refused rather than queued without end.
    if (static_cast<std::uint8_t>(commands.QStop + 1) == commands.QStart) return false;
    ++commands.QStop;
    TLoopMessage record;
    record.GUID = CommandCounter::global().next();
    record.FullAddress = (static_cast<std::int64_t>(fComPort & 0xFF) << 24) | (std::int64_t{address} << 8);
    record.Data = Data.AsBytes();
    record.clearKeyFirst = clearKeyFirst;
    EnqueueLocked(std::move(record));
    return true;
}

bool TRSSession::LongSession(const common::TStringBytes& Data, bool NeedWaitResult, bool NoSendConfirmation) {
    Answer = common::TStringBytes::of({});
    // The console long session comes with the consoles; on the polling
    // thread parking the loop would wait for itself.
    if (LoopInterface == 2 || FIsSuperMode || Thread_->OnThread()) return false;
    if (Data.length() < 5 || (Data[1] & 0x80) != 0) return false;
    const bool wasWorking = fWork;
    SetWork(false);
    if (IsInvalidHandleValue()) OpenPort();
    ResendOptions options;
    options.NeedWaitResult = NeedWaitResult;
    options.NoSendConfirmation = NoSendConfirmation;
    options.reloop = FAssignmentReloop;
    options.strongReloop = FAssignmentSpecReloop;
    options.keyReloop = 1;
    ++counters.StatTotalCommand;
    const ResendOutcome outcome =
        ResendCommand(*this, Data, options,
                      [this, NeedWaitResult, NoSendConfirmation](const common::TStringBytes& request, int wait) {
                          return NewSessionSend(request, NeedWaitResult, NoSendConfirmation, wait);
                      });
    counters.StatCommand += outcome.commands;
    counters.StatBadCommand += outcome.badCommands;
    if (outcome.ok) Answer = AnswerString;
    SetWork(wasWorking);
    return outcome.ok;
}

bool TRSSession::QueueClockRequest(const common::TStringBytes& frame) {
    if (frame.length() < 4) return false;
    const std::uint8_t address = frame[1] & 0x7F;
    if (PostLostDevice.test(address)) return false;
    if (frame[4] == kRequestSetTime && address >= 1 &&
        !setTimeAccepted(NoTime, devices.GetDeviceType(address), devices.GetDeviceVersion(address)))
        return false;
    TLoopMessage record;
    record.GUID = CommandCounter::global().next();
    record.FullAddress = (static_cast<std::int64_t>(fComPort & 0xFF) << 24) | (std::int64_t{address} << 8);
    record.Data = frame.AsBytes();
    record.QueryLparam = commandRequestCode(record.Data, false);
    commands.LoopMessage.add(std::move(record));
    ++commands.CmdCount;
    return true;
}

void TRSSession::RunOwnerCommands() {
    aDeviceA.apply();
    for (TLoopMessage& r : commands.LoopMessage.takeAll()) {
        // A request that reads an analogue zone holds the zone from now on:
        // the analogue task leaves it to the request.
        aDeviceA.markQuery(r.Data, true);
        commands.PostMessageLoop.push_back(std::move(r));
    }
    if (commands.PostMessageLoop.empty()) return;
    int executed = 0;
    bool goOn = true;
    for (std::size_t i = 0; i < commands.PostMessageLoop.size() && goOn; ++i) {
        TLoopMessage& record = commands.PostMessageLoop[i];
        if (record.AsAction != TLoopRecAction::aAdded && record.AsAction != TLoopRecAction::aRepeat) continue;
        // Nothing goes to an address whose key proposal failed this round:
        // it would be masked with a key the device may not hold.
        if (!record.Data.empty() && commands.keyFailedThisRound.test(record.Data[0] & 0x7F)) continue;
        goOn = ExecuteCommand(record);
        if (goOn && ++executed >= kCommandsBeforeInterleave) Loop_->LoopProc(0);
    }
    std::erase_if(commands.PostMessageLoop, [](const TLoopMessage& r) { return r.AsAction == TLoopRecAction::aDelete; });
}

bool TRSSession::ExecuteCommand(TLoopMessage& record) {
    const std::uint8_t address = record.Data.size() > 0 ? record.Data[0] : 0;
    if (record.clearKeyFirst && record.QueryLparam == kRequestKeyDelivery && address < 128) Keys.Keys[address] = 0;
    ResendOptions options;
    options.reloop = FAssignmentReloop;
    options.strongReloop = FAssignmentSpecReloop;
    if (record.CountReguest > 0) options.reloop = options.strongReloop = options.keyReloop = record.CountReguest;
    ++counters.StatTotalCommand;
    const ResendOutcome outcome =
        ResendCommand(*this, common::TStringBytes(record.Data), options,
                      [this](const common::TStringBytes& request, int waitTimeOut) {
                          return NewSessionSend(request, true, false, waitTimeOut);
                      });
    counters.StatCommand += outcome.commands;
    counters.StatBadCommand += outcome.badCommands;
    record.attempts = outcome.attempts;
    record.Answer = outcome.answer;
    if (outcome.ok && FFullKey && !record.Answer.empty()) {
        // A command answered with a short key-code event: the owner gets
        // the full code, as it would from a poll.
        const common::TStringBytes answer(record.Answer);
        if (needsFullKey(answer)) record.Answer = expandKeyEvent(*this, answer[1] & 0x7F, answer).AsBytes();
    }
    if (address > 0 && address < 128 && !outcome.lost) {
        TStatisticEntry& st = loss.Statistic[address];
        if (outcome.ok) {
            st.noAnswerCount = 0;
            st.contractNoAnswer = 0;
            st.lastAnswerMs = NowMs();
            loss.LastAnswerTime[address] = std::chrono::system_clock::now();
        } else if (outcome.attempts > 0) {
            ++st.noAnswerCount;
            ++st.contractNoAnswer;
        }
    }

    bool goOn = true;
    if (TStructShlA* zone = aDeviceA.markQuery(record.Data, false); zone && outcome.ok)
        goOn = TakeAnalogueAnswer(address & 0x7F, *zone, common::TStringBytes(record.Answer));

    record.AsAction = TLoopRecAction::aDelete;
    if (record.QueryLparam == kRequestKeyDelivery && address != 0) {
        if (outcome.keyStored) {
            record.IsInfinity = false;
        } else if (outcome.lost) {
            // Nobody there to take it: the device's return brings a fresh
            // proposal (OnNewDevice). Kept, it would hold every command to
            // the address for the rest of the round, and the first round
            // after a start is eleven passes long.
            Keys.Keys[address & 0x7F] = 0;
            record.IsInfinity = false;
        } else {
            // Sent again in the next round; nothing else goes to the address
            // meanwhile, and until then it is addressed in plain frames.
            Keys.Keys[address & 0x7F] = 0;
            commands.keyFailedThisRound.set(address & 0x7F);
            record.IsInfinity = true;
            record.AsAction = TLoopRecAction::aRepeat;
        }
    }
    if (record.AsAction == TLoopRecAction::aDelete) --commands.CmdCount;

    if (record.searchRecord) {
        OwnerMessage m;
        m.message = kMsgSearchProgress;
        m.address = address;
        m.value = record.progress;
        m.bytes = record.Answer;
        const int state = outcome.ok ? 1 : 0;
        // Taken before the safe point: from there on the owner may drop the
        // loop's records (ClearBuffers) while this report waits for it.
        const std::int64_t fullAddress = record.FullAddress;
        const int progress = record.progress;
        LoopProcStoped = true;
        owner_.send([this, &m, fullAddress, progress, state] {
            const std::uint8_t a = m.address;
            if (OnProgressSearchDevice)
                OnProgressSearchDevice(fullAddress, devices.GetDeviceType(a), devices.GetDeviceVersion(a), state,
                                       progress);
            if (OnLoopMessage) OnLoopMessage(m);
        });
        return ResumeAfterReport() && goOn;
    }
    if (!outcome.ok && !outcome.lost) {
        OwnerMessage released;
        released.message = kMsgStatisticAnswer;
        released.address = address;
        released.value = kStatisticReleased;
        const unsigned dropsBefore = commands.Dropped.load();
        goOn = ReportToOwner(released);
        // The owner may have dropped every queued command (ClearBuffers)
        // while the loop waited at its safe point: this record is gone then,
        // and so is its answer (ClearBuffers answered it empty).
        if (commands.Dropped.load() != dropsBefore) return false;
        if (goOn) Loop_->LoopProc(0);
    }
    // The answer is handed over even when work went off meanwhile: the
    // record is freed below and nobody would answer it later.
    if (record.Handle != 0 && record.AsAction == TLoopRecAction::aDelete) {
        OwnerMessage m;
        m.message = kMsgCommandAnswer;
        m.address = address;
        m.value = record.GUID;
        m.bytes = record.Answer;
        // Copied before the safe point (see the search report above).
        const TLoopMessage answered = record;
        LoopProcStoped = true;
        owner_.send([this, &m, &answered] {
            if (OnAsynchAnswer) OnAsynchAnswer(answered);
            if (OnLoopMessage) OnLoopMessage(m);
        });
        goOn = ResumeAfterReport() && goOn;
    }
    return goOn;
}

void TRSSession::ClearBuffers() {
    if (Thread_->OnThread()) return;  // the loop would wait for itself
    const bool wasWorking = fWork;
    SetWork(false);
    std::vector<TLoopMessage> dropped = commands.LoopMessage.takeAll();
    for (TLoopMessage& r : commands.PostMessageLoop) {
        aDeviceA.markQuery(r.Data, false);
        dropped.push_back(std::move(r));
    }
    commands.PostMessageLoop.clear();
    ++commands.Dropped;
    commands.keyFailedThisRound.reset();
    {
        std::lock_guard lock(PostCritSect_);
        commands.QStart = commands.QStop = 0;
    }
    AnswerDropped(std::move(dropped), true);
    SetWork(wasWorking);
}

void TRSSession::AnswerDropped(std::vector<TLoopMessage> records, bool throughChannel) {
    for (TLoopMessage& record : records) {
        --commands.CmdCount;
        if (record.Handle == 0) continue;
        record.Answer.clear();
        record.AsAction = TLoopRecAction::aDelete;
        OwnerMessage m;
        m.message = kMsgCommandAnswer;
        m.address = record.Data.empty() ? 0 : static_cast<std::uint8_t>(record.Data[0] & 0x7F);
        m.value = record.GUID;
        const auto answer = [this, &m, &record] {
            if (OnAsynchAnswer) OnAsynchAnswer(record);
            if (OnLoopMessage) OnLoopMessage(m);
        };
        if (throughChannel) {
            owner_.send(answer);
            continue;
        }
        try {
            answer();
        } catch (...) {
            // The session is going away: an owner's failure must not stop the
            // other waiters from hearing.
        }
    }
}

int TRSSession::SearchAllDevices() {
    // Console search commands come with the consoles.
    if (LoopInterface == 2 || FIsSuperMode) return 0;
    int queued = 0;
    for (int a = 1; a <= 127; ++a) {
        const auto address = static_cast<std::uint8_t>(a);
        TLoopMessage record;
        record.GUID = CommandCounter::global().next();
        record.FullAddress = (static_cast<std::int64_t>(fComPort & 0xFF) << 24) | (std::int64_t{address} << 8);
        record.Data = pollFrame(address).AsBytes();
        record.searchRecord = true;
        record.progress = (a * 100 + 63) / 127;
        // One try per address: the search is a sweep, not a conversation.
        record.CountReguest = 1;
        Enqueue(std::move(record));
        ++queued;
    }
    return queued;
}

}  // namespace protocol
