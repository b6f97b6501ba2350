/*
 * Implements one line session: the constructor fills defaults, picks a transport, runs Init and
 * builds an idle polling thread whose pass is the PollingLoop's. SetWork coordinates with that
 * thread through the LoopProcStoped safe point: switching work off wakes the loop and waits until
 * it parks or the thread is gone. Locks are always taken as exchangeLock_ first, then
 * PostCritSect_, and OpenPort skips the first when its thread already holds it. Loop reports reach
 * the owner's thread through owner_ via ReportToOwner and dispatchLoopReport. The destructor
 * closes the owner channel, notifies owner items, stops the thread and answers every queued
 * command before closing the transport.
 */
#include "protocol/rs_session.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/log_file.h"
#include "platform/serial_port.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/event_relay.h"
#include "protocol/handed_over_events.h"
#include "protocol/polling_loop.h"

namespace protocol {

// --- polling thread ---------------------------------------------------------

void TRSSessionThread::Start() {
    // Start is one-shot: a second call, or any call after Terminate, does nothing, so a terminated
    // thread is never restarted and Suspended() stays false once started.
    if (started_ || terminated_) return;
    started_ = true;
    // The jthread passes its stop token to Execute; request_stop in Terminate ends both the while
    // loop and any wake_.wait(stop).
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TRSSessionThread::Terminate() {
    // On a later call (the thread's destructor after the session's) the thread is no longer
    // joinable and only the flag is set again.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // Set even when the thread never started, so a waitParked whose gone() checks Terminated()
    // returns instead of waiting for a loop that will never park.
    terminated_ = true;
}

// Each iteration either parks (work off) or runs one pass; LoopProcStoped is true exactly while
// parked here, inside ReportToOwner, or after the loop ends.
void TRSSessionThread::Execute(std::stop_token stop) {
    threadId_ = std::this_thread::get_id();
    while (!stop.stop_requested()) {
        if (!session_.Work()) {
            // The safe point: Work := false waits for this. Nothing is due
            // while work is off: the thread sleeps until it is woken (work
            // switched on, or the stop).
            session_.LoopProcStoped = true;
            wake_.wait(stop);
            continue;
        }
        // Cleared before the pass so that SetWork(false), which waits for this flag, waits for the
        // pass in progress to end.
        session_.LoopProcStoped = false;
        try {
            if (pass) {
                pass(stop);
            } else {
                // Without a pass the thread only sleeps until woken, keeping the safe-point
                // protocol.
                wake_.wait(stop);
            }
        } catch (const std::exception& e) {
            // A failing pass is logged to the port's log file and the loop goes on with its next
            // iteration.
            session_.LogLine(std::string("line failed: ") + e.what());
        } catch (...) {
            session_.LogLine("line failed");
        }
    }
    // Left true on exit so every waitParked returns once the thread has ended.
    session_.LoopProcStoped = true;
}

// --- session ----------------------------------------------------------------

TRSSession::TRSSession(TRSSessionOptions options) : options_(std::move(options)), owner_(options_.mainThread) {
    // A given store is used but not owned; otherwise a default one is owned through ownStore_, so
    // store_ is never null afterwards.
    if (options_.store) {
        store_ = options_.store;
    } else {
        ownStore_ = std::make_unique<platform::SettingsStore>();
        store_ = ownStore_.get();
    }
    // The same pattern as the store: an external clock or the session's own steady clock, and
    // below an external nonce source or an owned random one.
    clock = options_.clock ? options_.clock : &steadyClock_;
    if (options_.nonces) {
        nonces = options_.nonces;
    } else {
        ownNonces_ = std::make_unique<RandomNonceSource>();
        nonces = ownNonces_.get();
    }
    // These hooks route to this session's own OpenPort and LogLine.
    reopenPort = [this] { return OpenPort(); };
    logLine = [this](const std::string& text) { LogLine(text); };

    // Creation order of the line: defaults, transport, counter, settings.
    IsOneWriteFile = false;
    FNoAcknowledge = false;
    fComPort = 1;
    // The transport must exist before Init, which closes it first; FWorkType still holds its
    // initial value here.
    ChooseTransport();
    FOldTimeMin = 2;
    FFullKey = true;
    tmCONFIRMATION = 2;
    loss.ContractsNoAnswer = 15;
    FAssignmentReloop = 5;
    FAssignmentSpecReloop = 5;
    loss.FStateALLOWEDTIMENOLOOP = 5;
    loss.FPercentBadLoop = 11;
    FDiviationADC = 1;
    FQueryStatistic = false;
    loss.FPSearchLostDevices = true;
    loss.Statistic = {};
    LoopInterface = 1;
    loss.LastSearchDev = 127;
    PortDC = platform::defaultDCB();
    OldNTTactic = false;
    commands.QStart = commands.QStop = 0;
    schedule.MainSequenceCount = 0;
    SecIsSilence = 15;
    PauseLoop = -1;

    // The counter is read only when the clock reports a nonzero frequency; otherwise
    // LastPerfCounter is 0.
    PerfFreq = clock->counterFrequency();
    LastPerfCounter = PerfFreq ? clock->counter() : 0;
    FAssignmentReloop = 5;
    // Overrides the 5 set above: 3 * 5 = 15 attempts for special requests.
    FAssignmentSpecReloop = static_cast<std::uint16_t>(3 * FAssignmentReloop);

    // A starting value; Init's ReloadParams may replace it, from the store or from the built-in
    // timings.
    loss.DeviceTimeout = 15;
    // Init resets the device tables, reads the settings unless NotReloadParams is set, and builds
    // the schedule.
    Init();

    // Work off and port 1 are restored after Init.
    fWork = false;
    fComPort = 1;

    // Loop_ is created after Thread_, but the pass lambda only runs once the thread has been
    // started by SetWork(true), when both exist.
    Thread_ = std::make_unique<TRSSessionThread>(*this);
    Loop_ = std::make_unique<PollingLoop>(*this);
    Thread_->pass = [this](std::stop_token stop) { Loop_->pass(stop); };
    Loop_->runOwnerCommands = [this] { RunOwnerCommands(); };
    queueClockRequest = [this](const common::TStringBytes& frame) { QueueClockRequest(frame); };
    // Without a factory StatisticCollection_ stays null and every statistics operation becomes a
    // no-op.
    if (options_.makeStatisticCollection) StatisticCollection_ = options_.makeStatisticCollection();
    StatisticInterval = 100;
    {
        const auto now = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        // Milliseconds since local midnight: for 01:02:03.004, ((1*60+2)*60+3)*1000+4 = 3723004.
        StatisticCurrentInterval = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + static_cast<int>(ms);
    }
}

TRSSession::~TRSSession() {
    // The owner channel closes first: a polling thread waiting on the owner's
    // thread returns at once, so the join below cannot wait on this very
    // (owner's) thread.
    owner_.close();
    {
        // The list is swapped out under the mutex, so OwnerGone runs without it; an item that
        // calls RemoveOwnerItem meanwhile finds the list empty and does not deadlock.
        std::vector<ISessionOwnerItem*> items;
        {
            std::lock_guard lock(ownerItemsMutex_);
            items.swap(FItemOwnerCollect);
        }
        for (ISessionOwnerItem* item : items) {
            try {
                // Exceptions are swallowed so that each remaining item is still notified.
                item->OwnerGone(*this);
            } catch (...) {
            }
        }
    }
    // The flag is cleared directly rather than through SetWork, which would wait for the loop to
    // park; cancel unblocks a pending exchange so that Terminate's join can return.
    fWork = false;
    if (transport_) transport_->cancel();
    if (Thread_) Thread_->Terminate();
    {
        // Whoever still waits for a queued command hears that it is gone.
        std::vector<TLoopMessage> left = commands.LoopMessage.takeAll();
        // Commands still held by the loop join those in the queue; all are answered on this
        // thread, because the channel is already closed.
        for (TLoopMessage& r : commands.PostMessageLoop) left.push_back(std::move(r));
        commands.PostMessageLoop.clear();
        AnswerDropped(std::move(left), false);
    }
    {
        // A synchronous caller still inside an exchange leaves it first (its
        // waits were cancelled above).
        std::lock_guard exchange(exchangeLock_);
        // Same lock order as elsewhere: exchange lock first, then PostCritSect_.
        std::lock_guard lock(PostCritSect_);
        if (transport_) transport_->close();
        if (StatisticCollection_) StatisticCollection_->Clear();
    }
}

// The owner's factory is tried first; when it gives nothing, the built-in serial transport is used
// and FWorkType is forced to ObmenComPort to match.
void TRSSession::ChooseTransport() {
    std::unique_ptr<TCommTeralAbstract> next;
    if (options_.makeTransport) next = options_.makeTransport(*this, FWorkType);
    if (!next) {
        // Only the serial port is built in; the Ethernet converter comes
        // from the owner's transport factory.
        FWorkType = TObmenType::ObmenComPort;
        auto serial = std::make_unique<TComTeral>(this, store_);
        serial->port().setLogSink([this](const std::string& text) { LogLine(text); });
        next = std::move(serial);
    }
    // The old transport is closed before it is replaced; FCommTeral mirrors the new raw pointer.
    if (transport_) transport_->close();
    transport_ = std::move(next);
    FCommTeral = transport_.get();
}

std::string TRSSession::DateTimeText() const { return exchangeLogTime(); }

void TRSSession::LogLine(const std::string& text) {
    // One log file per port number: port 3 writes to comport3.txt.
    common::TLogFile::RsessSaveToFile("comport" + std::to_string(fComPort.load()) + ".txt", text);
}

std::string TRSSession::GetComName() const {
    const int n = fComPort;
    // Port 9 gives "COM9", port 10 gives \\.\COM10 (the backslashes are escaped in the literal).
    if (n < 10) return "COM" + std::to_string(n);
    return "\\\\.\\COM" + std::to_string(n);
}

bool TRSSession::OpenPort() {
    // The transport is the exchange's: a caller outside an exchange (the
    // owner switching work off, the loop's reopen between rounds) waits for
    // the one in progress; an exchange that reopens holds the lock already.
    std::unique_lock exchange(exchangeLock_, std::defer_lock);
    // Locks only when this thread does not already own the exchange lock, so a reopen from inside
    // an exchange does not deadlock on itself.
    if (!exchangeLock_.heldHere()) exchange.lock();
    std::lock_guard lock(PostCritSect_);
    if (LogCommand) LogLine("Переоткрытие порта");
    transport_->close();
    // Clears an earlier cancel so that the reopened transport can exchange again.
    transport_->resetCancel();
    if (!transport_->open(GetComName())) {
        if (LogCommand) LogLine("Ошибка открытия:" + std::to_string(transport_->lastError().value()));
        return false;
    }
    // Serial settings are applied only to transports that declare them; a failure closes the port
    // again, so IsInvalidHandleValue then reports it closed.
    if (transport_->properties().serialSettings &&
        !ConfigureSerialPort(*this, static_cast<std::uint32_t>(SpeedRSS))) {
        if (LogCommand) LogLine("Ошибка открытия:" + std::to_string(transport_->lastError().value()));
        transport_->close();
        return false;
    }
    if (LogCommand) LogLine("Порт открыт");
    return true;
}

void TRSSession::CloseTransport() {
    std::lock_guard exchange(exchangeLock_);
    std::lock_guard lock(PostCritSect_);
    transport_->close();
}

void TRSSession::ClosePortFile() {
    SetWork(false);
    std::lock_guard lock(PostCritSect_);
    // The port is closed only when the loop is parked or its thread is not running; if
    // SetWork(false) returned without waiting, it stays open.
    if (LoopProcStoped || Thread_->Suspended() || Thread_->Terminated()) transport_->close();
}

bool TRSSession::CheckBusyPort() {
    platform::SerialPort probe;
    probe.setLogSink([](const std::string&) {});
    // A separate probe of the same device path; any open error counts, not only a busy port, and
    // the probe is always closed again.
    const std::error_code ec = probe.open(platform::serialDevicePath(*store_, GetComName()));
    probe.close();
    return static_cast<bool>(ec);
}

bool TRSSession::IsInvalidHandleValue() const { return !transport_->isOpen(); }

bool TRSSession::PortFailed() const noexcept { return Loop_ && Loop_->portFailed(); }

std::string TRSSession::PortPath() const {
    if (!transport_->properties().serialSettings) return {};
    return platform::serialDevicePath(*store_, GetComName());
}

std::string TRSSession::PortErrorText() const {
    const std::error_code ec = transport_->lastError();
    return ec ? ec.message() : std::string();
}

void TRSSession::SetWorkType(TObmenType Value) {
    // Runs before the locks are taken: SetWork(false) waits for the loop, which may need those
    // locks to finish its exchange.
    ClosePortFile();
    // The transport is replaced: no exchange may be using it (the exchange
    // lock first, as an exchange that reopens the port takes them).
    std::lock_guard exchange(exchangeLock_);
    std::lock_guard lock(PostCritSect_);
    FWorkType = Value;
    ChooseTransport();
}

void TRSSession::SetComPort(int Value) {
    // Out of range, for example 0 or 200: the number becomes 1 with no transport change and no
    // FChangeNumPort call.
    if (Value < 1 || Value > 127) {
        fComPort = 1;
        return;
    }
    if (Value == fComPort) return;
    const bool wasWorking = fWork;
    SetWork(false);
    ClosePortFile();
    {
        std::lock_guard exchange(exchangeLock_);
        std::lock_guard lock(PostCritSect_);
        fComPort = Value;
        // Each port number has its own work type in the store, so the transport is chosen again
        // for it.
        FWorkType = readPortWorkType(*store_, Value);
        ChooseTransport();
    }
    // Work returns to what it was before the change, which reopens the port on the new number when
    // it was on.
    SetWork(wasWorking);
    if (FChangeNumPort) FChangeNumPort(Value);
}

void TRSSession::SetWork(bool Value) {
    // No-op when unchanged, so repeated calls neither wait nor reopen.
    if (Value == fWork) return;
    if (!Value) {
        // A stream port closed under the loop is opened again, so the
        // loop's last exchange ends on the line and not at once.
        const bool stream = !transport_->properties().wholeMessages;
        // Only stream transports (without whole messages) are reopened here.
        if (stream && !transport_->isOpen()) OpenPort();
        fWork = false;
        Thread_->Wake();
        // The wait is skipped when a stream port could not be reopened, so work off can return
        // while the loop is still busy.
        if (transport_->isOpen() || !stream)
            LoopProcStoped.waitParked([this] { return Thread_->Suspended() || Thread_->Terminated(); });
    } else {
        // The port is opened and the thread started only on the first switch-on; a failed open
        // leaves work off. A thread started earlier is only woken, and the port is not opened
        // here.
        Thread_->First = true;
        fWork = true;
        if (Thread_->Suspended()) {
            if (OpenPort()) {
                Thread_->Start();
            } else {
                fWork = false;
            }
        }
        Thread_->Wake();
    }
    // ClosedPort always ends as the opposite of the resulting work state.
    Thread_->ClosedPort = !fWork;
}

bool TRSSession::InitPort() {
    const bool wasWorking = fWork;
    SetWork(false);
    if (LogCommand) LogLine("выкл порта:" + DateTimeText());
    const bool opened = OpenPort();
    if (LogCommand) {
        LogLine("открытие порта:" + DateTimeText() + " err:" + std::to_string(transport_->lastError().value()));
    }
    SetWork(wasWorking);
    return opened;
}

void TRSSession::StopAfresh() {
    // Called on the polling thread it does nothing, since waiting for the safe point there would
    // never end.
    if (Thread_->OnThread()) return;  // the loop would wait for itself
    ClosePortFile();
    // Work off does not wait for a loop that is reopening a failed port: it
    // notices at its next step, and the tables are its until then.
    LoopProcStoped.waitParked([this] { return Thread_->Suspended() || Thread_->Terminated(); });
    ClearBuffers();
    Init();
}

void TRSSession::Init() {
    // Closed outside the session lock; callers are expected to have stopped the loop first.
    transport_->close();
    {
        std::lock_guard lock(PostCritSect_);
        Resend = 1;
        for (std::uint8_t a = 1; a <= 127; ++a) {
            // State 128 marks an address as not known; the loop counter stops at 127, so the
            // uint8_t never wraps.
            schedule.Devices[a] = 128;
            devices.SetDeviceType(a, 128);
            devices.SetDeviceVersion(a, 0);
            Keys.Keys[a] = 0;
        }
        PostLostDevice.reset();
        loss.Statistic = {};
        schedule.LoopIndex = 0;
    }
    // Settings are read without the session lock; the baud rate is then copied from SpeedRSS under
    // it.
    if (!NotReloadParams) ReloadParams();
    std::lock_guard lock(PostCritSect_);
    PortDC.BaudRate = static_cast<std::uint32_t>(SpeedRSS);
    RebuildLocked();
    // Overrides the PrioritySum that RebuildLocked has just set to the schedule's total.
    schedule.PrioritySum = 15;
}

void TRSSession::Rebuild() {
    std::lock_guard lock(PostCritSect_);
    RebuildLocked();
}

void TRSSession::RebuildLocked() {
    // The total that buildSchedule returns becomes both the main sequence's length and its
    // priority sum.
    const std::uint16_t total = buildSchedule(schedule.Devices, schedule.fSearchPriority, schedule.MainSequence);
    schedule.MainSequenceCount = total;
    schedule.PrioritySum = total;
}

bool TRSSession::HandOverEvent(std::uint8_t Address, const common::TStringBytes& Event) {
    // Events shorter than 5 bytes are neither relayed nor reported; the result still tells whether
    // work is on.
    if (Event.length() < 5) return fWork;
    const std::uint8_t code = Event[3];
    const std::uint8_t eventCode = Event[4];
    if (!FNoAcknowledge && DeviceListForReading.Count() > 0 && completesKeyReading(code, eventCode)) {
        // Without a sixth byte the reader counts as 0 when the waiting device is looked up.
        const std::uint8_t reader = Event.length() >= 6 ? Event[5] : 0;
        const int index =
            DeviceListForReading.GetItemIndexOfAddress(fullReaderAddress(fComPort, 0, Address, reader), true);
        if (index >= 0) {
            OwnerMessage m;
            m.reason = kReasonKeyCodeRead;
            m.address = Address;
            m.value = index;
            m.bytes = Event.AsBytes();
            // A report that finds work off ends here, before any relay.
            if (!ReportToOwner(m)) return false;
        }
    }
    RelayEvent(Event);
    // With FNoAcknowledge the event is relayed but neither counted nor reported.
    if (FNoAcknowledge) return fWork;
    CountHandedOverEvent();
    OwnerMessage m;
    m.reason = kReasonNewEvent;
    m.address = Address;
    m.bytes = Event.AsBytes();
    return ReportToOwner(m);
}

bool TRSSession::ReportZonesGone(std::uint8_t Address, int TypeEvent) {
    TStructDeviceA* d = aDeviceA.device(Address);
    // An address without analogue zones gives nothing to report and the result is just the work
    // state.
    if (!d) return fWork;
    // -1 makes RunAnalogueStep ask for the device's type again before its next value read.
    d->TypeDevice = -1;
    // A copy: the owner may change the table (queued) while it hears.
    const std::vector<TStructShlA> zones = d->aShl;
    for (const TStructShlA& z : zones) {
        OwnerMessage m;
        m.reason = kReasonAnalogue;
        m.address = Address;
        m.zone = z.NumShlDevice;
        m.numEvent = z.NumEvent;
        m.typeEvent = TypeEvent;
        m.data = z.Data;
        m.lData = z.lData;
        if (!ReportToOwner(m)) return false;
    }
    return true;
}

bool TRSSession::RunAnalogueStep() {
    // Pending owner changes are applied first; PosDev then picks devices round-robin and wraps to
    // 0 past the end.
    aDeviceA.apply();
    auto& list = aDeviceA.devices();
    if (list.empty()) return true;
    if (aDeviceA.PosDev >= list.size()) aDeviceA.PosDev = 0;
    TStructDeviceA& d = list[aDeviceA.PosDev++];
    // An invalid address or a device without zones uses up this step; PosDev has already moved on.
    if (d.NumDevice < 1 || d.NumDevice > 127 || d.aShl.empty()) return true;
    const auto address = static_cast<std::uint8_t>(d.NumDevice);
    if (PostLostDevice.test(address)) return true;
    if (d.TypeDevice < 0) {
        // A failed, short or wrongly coded type answer is not an error: the step ends and the type
        // is asked for again on this device's next turn.
        if (!NewSessionSend(Protected(typeAndVersionFrame(address)), true) || AnswerString.length() < 6 ||
            AnswerString[3] != kAnswerTypeAndVersion)
            return true;
        d.TypeDevice = AnswerString[4];
        const std::vector<TStructShlA> zones = d.aShl;
        for (const TStructShlA& z : zones) {
            OwnerMessage m;
            m.reason = kReasonAnalogueType;
            m.address = address;
            m.zone = z.NumShlDevice;
            m.value = d.TypeDevice;
            m.typeEvent = z.TypeEvent;
            if (!ReportToOwner(m)) return false;
        }
        return true;
    }
    TStructShlA* z = nextAnalogueZone(d);
    if (!z) return true;  // every zone is being read by a queued request
    if (!NewSessionSend(Protected(analogueFrame(address, z->NumShlDevice)), true)) return true;
    return TakeAnalogueAnswer(address, *z, AnswerString);
}

bool TRSSession::TakeAnalogueAnswer(std::uint8_t Address, TStructShlA& Zone, const common::TStringBytes& answer) {
    if (answer.length() < 6 || (answer[3] != kAnswerAnalogue && answer[3] != kAnswerAnalogueQuery)) return true;
    const int value = answer[5];
    const std::int64_t now = NowMs();
    // Unchanged or too-small changes are dropped without touching the zone's last report.
    if (!analogueValueWorthReporting(Zone, value, FDiviationADC, now, AnalogueRefreshMs)) return true;
    analogueValueReported(Zone, value, now);
    OwnerMessage m;
    m.reason = kReasonAnalogue;
    m.address = Address;
    m.bytes = answer.AsBytes();
    m.zone = Zone.NumShlDevice;
    m.numEvent = Zone.NumEvent;
    m.typeEvent = Zone.TypeEvent;
    m.data = Zone.Data;
    m.lData = Zone.lData;
    return ReportToOwner(m);
}

void TRSSession::RelayEvent(const common::TStringBytes& Event) {
    RelayRules rules;
    rules.NoTranslateWalk = NoTranslateWalk;
    for (const common::TStringBytes& frame :
         sameLineRelays(Event, devices, schedule.Devices, rules, CounterRetranslateEvent, localClockNow())) {
        // Each relay frame is queued like an ordinary request; a refusal is only logged, and only
        // with LogCommand.
        if (!PostRequest(frame, false) && LogCommand) LogLine("событие не передано другим устройствам");
    }
}

void TRSSession::CompleteKeyReading(const OwnerMessage& message) {
    // The code itself is never written anywhere: it goes to the owner only.
    const std::optional<TDeviceItem> item = DeviceListForReading.GetItem(message.value);
    // message.value is the list index that HandOverEvent found; if it no longer exists, or the
    // bytes are shorter than 6, nothing happens.
    if (!item || message.bytes.size() < 6) return;
    const std::uint8_t reader = message.bytes[4];
    // For device type 16 the item's low address byte must match the reader that sent the code.
    if (item->DeviceType == 16 && (item->Address & 0xFF) != reader) return;
    const std::vector<std::uint8_t> code = keyCodeOfDirectEvent(message.bytes);
    if (code.empty()) return;
    // The port goes into bits 24..31 above the item's 24 address bits: port 3 with item 0x000A05
    // gives 0x03000A05.
    const std::int64_t address = (static_cast<std::int64_t>(fComPort & 0xFF) << 24) | (item->Address & 0xFFFFFF);
    // The reader stops waiting for a card: sub-code 5 of request 43.
    PostRequest(common::TStringBytes::of({message.address, 6, 0, kRequestRelay, kEndOfReading, reader}), false);
    if (OnReadCodeCards) OnReadCodeCards(static_cast<int>(address), code, item->RPCCommandID);
    // The device leaves the waiting list after one code, so later events from it are no longer
    // treated as key readings.
    DeviceListForReading.Delete(item->Address);
}

bool TRSSession::ReportToOwner(const OwnerMessage& message) {
    // The session is at a safe point while the owner runs the callbacks.
    LoopProcStoped = true;
    // The message is captured by reference; this relies on send running the call before it
    // returns.
    owner_.send([this, &message] {
        // Internal handling runs before OnLoopMessage, so the specific callback fires first and
        // the general one second.
        if (message.message == kMsgLoopReport) dispatchLoopReport(message);
        if (message.message == kMsgStatisticAnswer) TakeStatisticAnswer(message);
        if (OnLoopMessage) OnLoopMessage(message);
    });
    return ResumeAfterReport();
}

bool TRSSession::ResumeAfterReport() {
    // Leave the safe point before looking at Work: Work := false stores Work
    // and then reads this flag, so either it waits for the loop or the loop
    // sees work off here. Never an exchange while it believes the loop
    // parked.
    LoopProcStoped = false;
    if (fWork) return true;
    LoopProcStoped = true;
    return false;
}

void TRSSession::dispatchLoopReport(const OwnerMessage& message) {
    switch (message.reason) {
    case kReasonDeviceLost:
        if (OnLostDevice) OnLostDevice(message.address);
        if (StatisticCollection_) {
            std::lock_guard lock(PostCritSect_);
            StatisticCollection_->SetDeviceLost(0, message.address);
        }
        break;
    case kReasonDeviceFound:
        if (OnNewDevice) OnNewDevice(message.address);
        if (StatisticCollection_) {
            std::lock_guard lock(PostCritSect_);
            StatisticCollection_->SetDeviceFind(0, message.address);
        }
        break;
    case kReasonFalseDevice:
        if (OnFalseDevice) OnFalseDevice(message.address);
        break;
    case kReasonNewEvent:
        if (OnNewEvent) OnNewEvent(common::TStringBytes(message.bytes));
        break;
    case kReasonAnalogueType:
        if (OnNewTypeEventADC)
            OnNewTypeEventADC(message.address, static_cast<std::uint8_t>(message.zone), message.value,
                              message.typeEvent);
        break;
    case kReasonAnalogue:
        if (OnNewADC)
            OnNewADC(common::TStringBytes(message.bytes), static_cast<std::uint8_t>(message.numEvent),
                     static_cast<std::uint8_t>(message.zone), message.typeEvent,
                     message.data.empty() ? nullptr : message.data.data(), message.lData);
        break;
    case kReasonKeyCodeRead:
        CompleteKeyReading(message);
        break;
    case kReasonPortFailed:
    case kReasonPortBack:
        // The callback's first argument is true only for the failure report.
        if (OnPortState) OnPortState(message.reason == kReasonPortFailed, message.path, message.error);
        break;
    default:
        break;
    }
}

void TRSSession::ReloadParams() {
    const SessionSettingsRead read = readSessionSettings(*store_);
    // Without the settings key only the timings are reset to built-in values; SpeedRSS, LogCommand
    // and the other flags keep their current values.
    if (!read.keyOpened) {
        const BuiltInLineTimings b;
        IntervalTimeout = b.IntervalTimeout;
        TimeoutMultiplier = b.TimeoutMultiplier;
        TimeoutConstant = b.TimeoutConstant;
        CmdIntervalTimeout = b.CmdIntervalTimeout;
        CmdTimeoutMultiplier = b.CmdTimeoutMultiplier;
        CmdTimeoutConstant = b.CmdTimeoutConstant;
        loss.DeviceTimeout = b.DeviceTimeout;
        StartTimeOut = b.StartTimeOut;
        TailinUS = b.TailinUS;
        PauseFromSession = b.PauseFromSession;
        tmCONFIRMATION = b.tmCONFIRMATION;
        TotalWriteConstant = b.TotalWriteConstant;
        CmdTotalWriteConstant = b.CmdTotalWriteConstant;
        return;
    }
    const SessionSettings& s = read.values;
    IntervalTimeout = s.IntervalTimeout;
    SmartPI = s.SmartPI;
    ALLPAUSE = s.ALLPAUSE;
    TimeoutMultiplier = s.TimeoutMultiplier;
    TimeoutConstant = s.TimeoutConstant;
    CmdIntervalTimeout = s.CmdIntervalTimeout;
    CmdTimeoutMultiplier = s.CmdTimeoutMultiplier;
    CmdTimeoutConstant = s.CmdTimeoutConstant;
    loss.DeviceTimeout = s.DeviceTimeout;
    SecIsSilence = s.SecIsSilence;
    loss.ContractsNoAnswer = s.ContractsNoAnswer;
    tmCONFIRMATION = s.tmCONFIRMATION;
    SpeedRSS = s.SpeedRSS;
    PauseFromSession = s.PauseFromSession;
    TotalWriteConstant = s.TotalWriteConstant;
    CmdTotalWriteConstant = s.CmdTotalWriteConstant;
    NoTime = s.NoTime;
    IsOneWriteFile = s.IsOneWriteFile;
    StartTimeOut = s.StartTimeOut;
    TailinUS = s.TailinUS;
    PortDC.StopBits = s.StopBits;
    PauseTotalCommand = s.PauseTotalCommand;
    CheckTranslateCommand = s.CheckTranslateCommand;
    LogCommand = s.LogCommand;
    NoTranslateWalk = s.NoTranslateWalk;
    KernelRS485 = s.KernelRS485;
}

// Only the baud rate is read for the current port; other settings are untouched.
void TRSSession::ReloadParamsForCurrentPort() { PortDC.BaudRate = readPortBaud(*store_, fComPort); }

bool TRSSession::NewSessionSend(common::TStringBytes Data, bool NeedWaitResult, bool NoSendConfirmation,
                                int WaitTimeOut, bool StrongCmd) {
    // The exchange lock is held for the whole exchange, so an OpenPort called from inside it sees
    // heldHere and does not lock again.
    std::lock_guard lock(exchangeLock_);
    return protocol::NewSessionSend(*this, Data, NeedWaitResult, NoSendConfirmation, WaitTimeOut, StrongCmd);
}

void TRSSession::StatisticAddZone(const std::string& Address, int Device, int Version, int TypeZone,
                                  int DBIndexZone, int DBIndexDevice, int Gisterezis, int DBRzdIndex) {
    std::lock_guard lock(PostCritSect_);
    // Without a collection the call is a no-op, but it still takes the lock.
    if (!StatisticCollection_) return;
    StatisticZoneParams params;
    params.Address = Address;
    params.Device = Device;
    params.Version = Version;
    params.TypeZone = TypeZone;
    params.DBIndexZone = DBIndexZone;
    params.DBIndexDevice = DBIndexDevice;
    params.Gisterezis = Gisterezis;
    params.DBRzdIndex = DBRzdIndex;
    StatisticCollection_->AddZoneParams(params);
}

void TRSSession::StatisticDeleteZone(const std::string& Addr) {
    std::lock_guard lock(PostCritSect_);
    if (!StatisticCollection_) return;
    StatisticCollection_->DeleteZone(Addr);
    // The statistics task stops once the last zone is deleted.
    if (StatisticCollection_->Count() == 0) StatisticWork = false;
}

void TRSSession::StatisticClear() {
    std::lock_guard lock(PostCritSect_);
    if (StatisticCollection_) StatisticCollection_->Clear();
    StatisticWork = false;
}

void TRSSession::SettmSendA(std::uint32_t Value) {
    // In super mode the send interval has a 1000 ms floor: 500 becomes 1000.
    if (FIsSuperMode && Value < 1000) Value = 1000;
    FtmSendA = Value;
}

void TRSSession::AddOwnerItem(ISessionOwnerItem* item) {
    std::lock_guard lock(ownerItemsMutex_);
    // Null pointers and duplicates are ignored, so each item is notified at most once.
    if (item && std::find(FItemOwnerCollect.begin(), FItemOwnerCollect.end(), item) == FItemOwnerCollect.end())
        FItemOwnerCollect.push_back(item);
}

void TRSSession::RemoveOwnerItem(ISessionOwnerItem* item) {
    std::lock_guard lock(ownerItemsMutex_);
    // Erase-remove drops every occurrence of the item; an item that is not listed changes nothing.
    FItemOwnerCollect.erase(std::remove(FItemOwnerCollect.begin(), FItemOwnerCollect.end(), item),
                            FItemOwnerCollect.end());
}

}  // namespace protocol
