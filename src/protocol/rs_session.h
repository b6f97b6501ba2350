#pragma once
// TRSSession: one Teral line - its port number and transport, its polling
// thread, the per-address tables, the timing settings and the statistics.
//
// The exchange part (transport, timings, keys, lost set, device table, the
// last answer) is the SessionLine base, so NewSessionSend works on it
// directly. The polling passes themselves, the console tables and the
// command queues are added by the loop, console and command code; here are
// the fields they share, the settings, opening and closing the port, Work,
// and the owner channel through which every callback reaches the owner's
// (main) thread.
//
// Threads: the public operations are called from the owner's thread; the
// polling thread runs the loop; PostCritSect guards opening and closing the
// port, the statistics collection and the queues. Work := false waits for
// the loop's safe point and must not be called from inside a callback the
// loop waits on.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/string_bytes.h"
#include "protocol/analogue_devices.h"
#include "platform/main_thread.h"
#include "protocol/comm_teral.h"
#include "protocol/command_queue.h"
#include "protocol/device_events.h"
#include "protocol/exchange_clock.h"
#include "protocol/line_wake.h"
#include "protocol/nonce_source.h"
#include "protocol/owner_channel.h"
#include "protocol/owner_messages.h"
#include "protocol/polling_schedule.h"
#include "protocol/session_mutex.h"
#include "protocol/session_parts.h"
#include "protocol/session_send.h"
#include "protocol/session_settings.h"
#include "protocol/statistic_collection.h"

namespace platform {
class SettingsStore;
}

namespace protocol {

class TRSSession;

class PollingLoop;

// The loop's safe point: true while the loop is parked (or waiting for the
// owner to take a report), so that Work := false can wait for it. Setting
// it wakes whoever waits.
class LoopSafePoint {
public:
    LoopSafePoint& operator=(bool parked) noexcept {
        parked_.store(parked);
        if (parked) parked_.notify_all();
        return *this;
    }
    operator bool() const noexcept { return parked_.load(); }
    // Until parked, or until `gone()` (a thread that never started or has
    // ended).
    template <class Gone>
    void waitParked(Gone gone) const {
        while (!parked_.load() && !gone()) parked_.wait(false);
    }

private:
    std::atomic<bool> parked_{true};
};

// Told when the session it belongs to goes away.
class ISessionOwnerItem {
public:
    virtual ~ISessionOwnerItem() = default;
    virtual void OwnerGone(TRSSession& session) = 0;
};

// The polling thread: created idle, started by Work := true, ended by the
// session's destructor. One loop pass is what `pass` does (the polling
// loop); without one the thread only keeps the safe-point protocol.
class TRSSessionThread {
public:
    explicit TRSSessionThread(TRSSession& session) : session_(session) {}
    ~TRSSessionThread() { Terminate(); }
    TRSSessionThread(const TRSSessionThread&) = delete;
    TRSSessionThread& operator=(const TRSSessionThread&) = delete;

    void Start();
    // Asks the loop to end and waits until it has.
    void Terminate();
    bool Suspended() const noexcept { return !started_; }
    bool Terminated() const noexcept { return terminated_; }
    // True on the polling thread itself.
    bool OnThread() const noexcept { return std::this_thread::get_id() == threadId_.load(); }
    // Wakes the loop wherever it sleeps (waiting for work, between rounds,
    // during a reopen back-off); any thread.
    void Wake() noexcept { wake_.notify(); }
    // How the loop sleeps (polling thread only).
    LineWake& wake() noexcept { return wake_; }

    std::atomic<bool> First{true};
    std::atomic<bool> ClosedPort{true};
    // One pass of the loop; runs only while work is on. Exceptions are
    // caught and logged; the loop goes on.
    std::function<void(std::stop_token)> pass;

private:
    void Execute(std::stop_token stop);

    TRSSession& session_;
    std::jthread thread_;
    // The polling thread's id, set by the thread itself: OnThread() may be
    // asked from any thread while the thread starts.
    std::atomic<std::thread::id> threadId_{};
    LineWake wake_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
};

struct TRSSessionOptions {
    // Settings and the COM port mapping; null = the default store.
    platform::SettingsStore* store = nullptr;
    // The owner's thread, on which callbacks run; null = on the caller.
    platform::IMainThread* mainThread = nullptr;
    // null = the steady clock.
    ExchangeClock* clock = nullptr;
    // null = random nonces.
    NonceSource* nonces = nullptr;
    // The transport for a work type; null = the serial port for
    // ObmenComPort (the others come from the port services).
    std::function<std::unique_ptr<TCommTeralAbstract>(TRSSession&, TObmenType)> makeTransport;
    // The statistics zones; null = the session keeps none.
    std::function<std::unique_ptr<IStatisticCollection>()> makeStatisticCollection;
};

class TRSSession : public SessionLine, public TransportOwner {
public:
    explicit TRSSession(TRSSessionOptions options = {});
    ~TRSSession() override;
    TRSSession(const TRSSession&) = delete;
    TRSSession& operator=(const TRSSession&) = delete;

    // --- port and work ---------------------------------------------------
    int ComPort() const noexcept { return fComPort; }
    // Outside 1..127: port 1, nothing else. Otherwise, when different: work
    // off, port closed, number set, transport chosen again, work restored,
    // FChangeNumPort(new number).
    void SetComPort(int Value);
    bool Work() const noexcept { return fWork; }
    void SetWork(bool Value);
    // Work off, the port opened again, work restored; the open result.
    bool InitPort();
    // Opens (or reopens) the port: "Переоткрытие порта", CreateFile, the
    // serial settings, "Порт открыт"; "Ошибка открытия:" and false when it
    // cannot be opened.
    bool OpenPort();
    void ClosePortFile();
    // Closes the transport at once, between exchanges (the loop's own close).
    void CloseTransport();
    // "COM9", "\\.\COM10".
    std::string GetComName() const;
    // True when the port cannot be opened for reading and writing now.
    bool CheckBusyPort();
    bool IsInvalidHandleValue() const;
    // True from the report of a port failure (OnPortState) until the report
    // of its return: the loop is reopening the port meanwhile.
    bool PortFailed() const noexcept;
    // The device path the serial transport opens (or last opened) and the
    // system's text of its last error; empty for other transports.
    std::string PortPath() const;
    std::string PortErrorText() const;
    void SetWorkType(TObmenType Value);
    TObmenType WorkType() const noexcept { return FWorkType; }
    // Resets the device tables and reads the settings (unless
    // NotReloadParams).
    void Init();
    // The line stops and is left as a new session would be: work off, the
    // port closed, the loop parked, every queued command dropped (answered
    // empty), the device tables, keys and lost set cleared and the settings
    // read again. A line started afterwards (reload, switched on again)
    // begins from there instead of from what the last run left behind.
    // Owner's thread.
    void StopAfresh();
    void ReloadParams();
    void ReloadParamsForCurrentPort();
    bool GetDemonExecuted() const noexcept { return false; }

    // One request/answer on this line; exchanges are serialised.
    bool NewSessionSend(common::TStringBytes Data, bool NeedWaitResult, bool NoSendConfirmation = false,
                        int WaitTimeOut = 0, bool StrongCmd = false);

    // --- statistics ------------------------------------------------------
    void StatisticLoopInterface(bool PKU) noexcept { LoopInterface = PKU ? 2 : 1; }
    void StatisticAddZone(const std::string& Address, int Device, int Version, int TypeZone, int DBIndexZone,
                          int DBIndexDevice, int Gisterezis, int DBRzdIndex);
    void StatisticDeleteZone(const std::string& Addr);
    void StatisticClear();
    IStatisticCollection* StatisticCollection() noexcept { return StatisticCollection_.get(); }
    // One step of the statistics task (loop thread, once per direct pass):
    // when StatisticWork is on and StatisticInterval ms of the day have
    // passed (a clock that went back starts the interval again), the next
    // zone of a directly polled device is read at once (its device type
    // first when unknown); StatisticWork is then off until the owner has
    // taken the answer (message 1724). False when work was switched off
    // while reporting.
    bool RunStatisticStep();

    bool AddDevice(int) const noexcept { return true; }

    std::uint32_t tmSendA() const noexcept { return FtmSendA; }
    void SettmSendA(std::uint32_t Value);

    // --- owner -----------------------------------------------------------
    OwnerChannel& Owner() noexcept { return owner_; }
    void AddOwnerItem(ISessionOwnerItem* item);
    void RemoveOwnerItem(ISessionOwnerItem* item);
    TRSSessionThread& Thread() noexcept { return *Thread_; }
    SessionMutex& PostCritSect() noexcept { return PostCritSect_; }
    platform::SettingsStore& Store() noexcept { return *store_; }

    int OwnerComPort() const override { return fComPort; }

    // Callbacks (run on the owner's thread through the owner channel).
    std::function<void(const common::TStringBytes& Event)> OnNewEvent;
    std::function<void(std::uint8_t Addr)> OnLostDevice;
    std::function<void(std::uint8_t Addr)> OnNewDevice;
    std::function<void(std::uint8_t Addr)> OnFalseDevice;
    std::function<void(const common::TStringBytes& Event, std::uint8_t NumEvent, std::uint8_t NumShl,
                       int TypeEvent, const void* Data, int lData)>
        OnNewADC;
    std::function<void(std::uint8_t AddrDevice, std::uint8_t AddrShl, int TypeDevice, int TypeEventShl)>
        OnNewTypeEventADC;
    std::function<void(int Address, const std::vector<std::uint8_t>& Codes, std::int64_t RPCCommandID)>
        OnReadCodeCards;
    std::function<void(const std::vector<int>& AnsMasADC, int Size)> OnStatisticAnswer;
    std::function<void(std::int64_t AddressDev, int DevType, int Version, int State, int Position)>
        OnProgressSearchDevice;
    std::function<void(TRSSession& Sender)> OnChangeProtocol;
    // The port failed and could not be opened again (`failed`; reported at
    // the first failed reopen of each failure), or opened again after that.
    // `path` is the device path (empty without one), `error` the system's
    // text of the failed open.
    std::function<void(bool failed, const std::string& path, const std::string& error)> OnPortState;
    // Every message the loop sends the owner, after the callback it maps to
    // (OnLostDevice, OnNewDevice, OnFalseDevice, OnNewEvent, OnReadCodeCards).
    std::function<void(const OwnerMessage&)> OnLoopMessage;
    // Runs on the caller of SetComPort.
    std::function<void(int Value)> FChangeNumPort;

    // --- the parts of the line's state (owners: session_parts.h) -----------
    PollSchedule schedule;
    LossAndSearch loss;
    SessionCounters counters;
    CommandBuffers commands;

    // --- fields shared with the loop, console and command code ------------
    double OneSec = 1.0 / 86400.0;
    std::int64_t LastPerfCounter = 0;
    std::int64_t PerfFreq = 0;
    std::uint8_t CounterRetranslateEvent = 0;
    std::uint16_t FAssignmentReloop = 5;
    std::uint16_t FAssignmentSpecReloop = 15;
    bool FQueryStatistic = false;
    std::uint8_t CountPublicComm = 0;
    bool FIsSuperMode = false;
    bool FFullKey = true;
    bool CheckTranslateCommand = true;
    int FOldTimeMin = 2;
    int StatisticCurrentInterval = 0;
    int LoopInterface = 1;
    std::uint8_t LastSearchPKU = 0;
    bool fLoopProc = false;
    common::TStringBytes Answer = common::TStringBytes::of({});
    int Resend = 1;
    int SpeedRSS = 9600;
    bool NoTime = false;
    LoopSafePoint LoopProcStoped;
    int SecIsSilence = 15;
    int PauseLoop = -1;
    bool NotReloadParams = false;
    int FDiviationADC = 1;
    bool StatisticWork = false;
    int StatisticInterval = 100;
    bool NoTranslateWalk = false;
    int FAssignmentCommand = 0;

    // --- polling, discovery and loss ---------------------------------------
    // Recomputes the schedule from Devices (takes the session lock;
    // RebuildLocked with it held).
    void Rebuild();
    void RebuildLocked();
    PollingLoop& Loop() noexcept { return *Loop_; }
    // Hands a message to the owner's thread and waits for it: the loop is at
    // a safe point meanwhile. False when work was switched off meanwhile (the
    // caller ends its pass).
    bool ReportToOwner(const OwnerMessage& message);
    // After a report: the loop leaves its safe point and goes on, unless
    // work was switched off meanwhile (false: the caller ends its pass).
    bool ResumeAfterReport();
    // Identifies one address (type request, weight from the search column).
    // Work is off meanwhile. Call from the owner's thread.
    bool TestAddress(std::uint8_t Address, bool ReadLastEvent = false);
    // Identification after a loss: up to 5 type requests; the weight from
    // the return column. Loop thread (or with work off).
    bool IdentifyAgain(std::uint8_t Address);
    // The foreground search of one address: key cleared, into the lost set,
    // a poll, TestAddress when answered. Work must be off or this called
    // from the owner's thread with the loop parked by TestAddress.
    bool SearchAddress(std::uint8_t Address);
    // The background search of addresses from..to: each goes into the lost
    // set with state 2 (polled with weight 2), key cleared, version 255.
    // Work is off meanwhile. Call from the owner's thread.
    void SearchInBackground(std::uint8_t from, std::uint8_t to);
    // One step of the one-address search (once per direct pass).
    void SearchLostDevice();
    // True when a known address (state not 128) is not in the lost set.
    bool CheckAnLostDevice() const;
    // The port could not be reopened: every known address that is not lost
    // yet becomes lost and is reported once. Work is switched off
    // meanwhile, unless called on the polling thread (which would wait on
    // itself).
    void LostAllDevices();
    // An accepted event answer (answer code 4, 12 or 14) of a poll: a
    // waiting key-code reading it completes (message 50), the relay to other
    // devices of the line, then the owner (message 14); neither report with
    // FNoAcknowledge. Loop thread. False when
    // work was switched off meanwhile.
    bool HandOverEvent(std::uint8_t Address, const common::TStringBytes& Event);
    // Queues what an event is relayed as to other devices of this line
    // (access events, NoTranslateWalk; see event_relay.h). Loop thread.
    void RelayEvent(const common::TStringBytes& Event);
    // --- owners' commands ----------------------------------------------------
    // Queues a command for the polling thread; its answer reaches the owner
    // (OnAsynchAnswer, then OnLoopMessage with message 1037) when
    // PostHandle is not 0. `pkuDATA` names a relaying console (null = none).
    // GenGuid <= 0 takes the next command number. Returns the number, or -1
    // when the command cannot be routed (nothing is queued then).
    int CommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                   const TCommPackSender* pkuDATA, std::int64_t FullAddress, int GenGuid, int WParam,
                   std::uint8_t CountReguest = 0);
    // A queued command answered (or given up: empty Answer), on the owner's
    // thread.
    std::function<void(const TLoopMessage& record)> OnAsynchAnswer;
    // Loop thread: takes the queued commands and executes them.
    void RunOwnerCommands();
    // Drops every queued command, those still waiting in the loop (a key
    // proposal to be repeated) included; each one an owner waits for is
    // answered empty (OnAsynchAnswer, message 1037). The loop is parked
    // meanwhile. Owner's thread. The same happens to what is left when the
    // session ends, then on the thread that destroys it.
    void ClearBuffers();
    // A device asked for the time: its set-time frame is queued as an
    // ordinary command nobody waits for, unless the address is lost, NoTime
    // is on or the device cannot take it (setTimeAccepted). Takes no
    // session lock: it is called from inside an exchange.
    bool QueueClockRequest(const common::TStringBytes& frame);

    // Queues a request as a command nobody waits for (its answer reaches no
    // owner). Direct mode only: not for an address in the lost set, not
    // shorter than 4 bytes, not a set-time request (code 41, address
    // 1..127) the device cannot take (NoTime, type 1, type 2 below 1.59),
    // and not when the text-command ring is full (QStop one below QStart;
    // the loop empties it every 10 polls). A key proposal (code 17) is
    // tried up to FAssignmentSpecReloop times per round and, unconfirmed,
    // stays queued for the next round. True when queued.
    // `NeedWaitResult` and `CommPackSender` are for the console mode, which
    // refuses everything until consoles exist.
    bool PostSession(const common::TStringBytes& Data, bool NeedWaitResult = true,
                     const TCommPackSender* CommPackSender = nullptr);
    // Sends a request at once from the caller's thread with the loop parked
    // (Work off meanwhile, then restored; the port reopened when needed):
    // FAssignmentReloop attempts, FAssignmentSpecReloop for set-time
    // requests, one for a key proposal. True when answered; the answer (or
    // nothing) is left in Answer and AnswerString. Not on the polling thread.
    bool LongSession(const common::TStringBytes& Data, bool NeedWaitResult = true, bool NoSendConfirmation = false);
    // Proposes new keys: to `Addr`, or with 0 to every address that is known
    // (state not 128) and not in the lost set. Each proposal is
    // Addr, 6, 0, 17, k, k with k drawn from the OS random source (1..250);
    // the key is stored only when the device echoes it (answer code 18, k at
    // position 4). Unless `FromOldsCode` the address's key is cleared first
    // so that the proposal goes out plain; with it the proposal is masked
    // with the current key. `InLoopProc`: queued (PostSession), else sent at
    // once (LongSession). Nothing is proposed while CodeSession is off.
    // Returns the number of proposals queued or confirmed.
    int AproachingNewCryptCode(std::uint8_t Addr, bool FromOldsCode, bool InLoopProc);
    bool CodeSession() const noexcept { return FCodeSession; }
    // Protection on or off; with it off no request is protected, whatever
    // keys are stored. Set with the loop parked (Work off).
    void SetCodeSession(bool Value) noexcept { FCodeSession = Value; }
    // `frame` protected for its address's key (bit 7 and a nonce) when
    // CodeSession is on and the address has one; unchanged otherwise.
    // Exchange thread only (the nonce source is not shared).
    common::TStringBytes Protected(common::TStringBytes frame);

    // Queues a poll of every address 1..127, each tried once, in address
    // order; as each one is done the owner hears OnProgressSearchDevice
    // (message 1064) with the full address (port in bits 24..31, address in
    // bits 8..15), the type and version the session knows for it, the state
    // (1 answered, 0 silent) and the progress in percent (address / 127,
    // rounded). Direct mode only (nothing is queued in console mode).
    // Returns the number of polls queued.
    int SearchAllDevices();

    // The analogue zones the owner wants reports for (AddNewDeviceA,
    // DeleteDeviceShl, DeleteDeviceA, ClearDeviceA from any thread; applied
    // by the loop before it runs the owners' commands). When a device is
    // lost or found false, each of its zones is reported (OnNewADC) with
    // event type -2 or -3 and the device's analogue type becomes unknown.
    AnalogueDevices aDeviceA;
    // Loop thread: the reports above. False when work was switched off
    // while reporting.
    bool ReportZonesGone(std::uint8_t Address, int TypeEvent);
    // Loop thread, every tmSendA ms: the next zone of the next analogue
    // device is read (the device's type first while unknown, then reported
    // for each zone with OnNewTypeEventADC), passing over a zone a queued
    // request 25 is reading; a value that moved by more than FDiviationADC
    // from the zone's last report (or the first, or one whose last report is
    // AnalogueRefreshMs old) is reported (OnNewADC with the answer). False
    // when work was switched off while reporting.
    bool RunAnalogueStep();
    // A zone's value report is repeated, even unchanged, once the last one
    // is this old (ms; 0 = only changes are reported). See
    // analogue_devices.h for the rules.
    std::int64_t AnalogueRefreshMs = 60'000;
    // Loop thread: an analogue answer (answer code 28 to the task's request
    // 27, or 26 to a queued request 25; the value at position 5) read for
    // `Zone` is reported when the rules say so. False when work was
    // switched off while reporting.
    bool TakeAnalogueAnswer(std::uint8_t Address, TStructShlA& Zone, const common::TStringBytes& answer);

    // Devices waiting for a key code (owner's thread adds, the loop reads).
    TDeviceListForReading DeviceListForReading;
    void LogLine(const std::string& text);
    // "dd.mm.yyyy hh:nn:ss.zzz" now: the first field of line-log entries.
    std::string DateTimeText() const;
    // A new round of the loop: a key proposal that failed in the last one
    // is tried again (polling thread).
    void NewKeyRound() noexcept { commands.keyFailedThisRound.reset(); }
    // Monotonic milliseconds of the session's clock (never 0).
    std::int64_t NowMs() noexcept { return monotonicMs(*clock); }

private:
    void ChooseTransport();
    // Owner's thread: a key code read for a waiting device reaches
    // OnReadCodeCards and the device leaves the waiting list.
    void CompleteKeyReading(const OwnerMessage& message);
    void dispatchLoopReport(const OwnerMessage& message);
    // Owner's thread: a statistics answer (message 1724) taken into its
    // zone, StatisticWork on again, OnStatisticAnswer.
    void TakeStatisticAnswer(const OwnerMessage& message);

    TRSSessionOptions options_;
    std::unique_ptr<platform::SettingsStore> ownStore_;
    platform::SettingsStore* store_ = nullptr;
    SteadyExchangeClock steadyClock_;
    std::unique_ptr<RandomNonceSource> ownNonces_;
    std::unique_ptr<TCommTeralAbstract> transport_;
    std::unique_ptr<IStatisticCollection> StatisticCollection_;
    SessionMutex PostCritSect_;
    // Serialises exchanges on the line (the polling thread's and a
    // synchronous caller's); taken before PostCritSect_ when both are.
    SessionMutex exchangeLock_;
    std::mutex ownerItemsMutex_;
    std::vector<ISessionOwnerItem*> FItemOwnerCollect;
    OwnerChannel owner_;
    std::atomic<int> fComPort{1};
    std::atomic<bool> fWork{false};
    std::uint32_t FtmSendA = 0;
    std::unique_ptr<TRSSessionThread> Thread_;
    std::unique_ptr<PollingLoop> Loop_;
    // False when work was switched off while reporting.
    bool ExecuteCommand(TLoopMessage& record);
    // Adds a filled record to the owners' queue (takes the session lock;
    // EnqueueLocked with it held).
    void Enqueue(TLoopMessage record);
    void EnqueueLocked(TLoopMessage record);
    // Answers dropped records empty: through the owner channel, or (when
    // the session ends and the channel is closed) by calling the callbacks
    // on this thread.
    void AnswerDropped(std::vector<TLoopMessage> records, bool throughChannel);
    // PostSession's checks and queueing; `clearKeyFirst` marks a plain key
    // proposal.
    bool PostRequest(const common::TStringBytes& Data, bool clearKeyFirst);
};

}  // namespace protocol
