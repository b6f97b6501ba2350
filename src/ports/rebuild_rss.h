#pragma once
// One Teral line as the rest of the driver sees it: TRebuildRss, the session
// the manager (mrss.h) makes for each port, on top of protocol::TRSSession
// (events of its own, loop statistics, the port baud rule, the clock and key
// frames, the relay of access events). The port properties, the manager and
// the driver's line runtime hold it directly: it is the only kind of line,
// so no interface stands between them.
//
// Threads: every operation is meant for the owner's (main) thread; the
// session's callbacks reach that thread through the session's owner
// channel, and the wrapper's events are raised from them, on it.

#include <atomic>
#include <bitset>
#include <chrono>
#include <deque>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/string_bytes.h"
#include "platform/serial_port.h"
#include "ports/generation_counter.h"
#include "ports/port_types.h"
#include "protocol/command_queue.h"
#include "protocol/rs_session.h"

namespace ports {

// Told when the session it watches goes away.
using IInterfaceOwner = protocol::ISessionOwnerItem;

// What the manager gives each session it makes.
struct RebuildRssOptions {
    protocol::TRSSessionOptions session;
    // Shared by all the ports of one manager; null = the session's own.
    GenerationCounter* generation = nullptr;
    // 1 Russian, 2 English.
    int language = 1;
    // The wall clock for clock frames and time stamps (tests fix it).
    std::function<std::chrono::system_clock::time_point()> now;
    // Key bytes; null = the kernel's CSPRNG (protocol::DrawSessionKey).
    std::function<std::uint8_t()> drawKey;
};

class TRebuildRss final : public protocol::TRSSession {
public:
    explicit TRebuildRss(RebuildRssOptions options);
    ~TRebuildRss() override;

    // Events, raised on the owner's thread after the wrapper's own action.
    std::function<void(TRebuildRss& rs, std::uint8_t Addr)> FMNewDevice;
    std::function<void(TRebuildRss& rs, std::uint8_t Addr)> FMLostDevice;
    std::function<void(TRebuildRss& rs, std::uint8_t Addr)> FMFalseDevice;
    std::function<void(TRebuildRss& rs, const std::vector<int>& AnsMasADC, int Size)> FMAnswerStatistic;
    std::function<void(TRebuildRss& rs, const common::TStringBytes& Event)> FMNewEventProc;
    std::function<void(TRebuildRss& rs, const common::TStringBytes& Event, std::uint8_t NumEvent,
                       std::uint8_t NumShl, int TypeEvent, const void* Data, int lData)>
        FMResultADevice;
    std::function<void(TRebuildRss& rs, std::uint8_t AddrDevice, std::uint8_t AddrShl, int TypeDevice,
                       int TypeEventShl)>
        FMDetectTypeShlA;
    std::function<void(TRebuildRss& rs, const protocol::TLoopMessage& record)> FMRSAnswerAsyncCommand;
    std::function<void(TRebuildRss& rs, std::uint8_t AddrDev, std::uint8_t TypeLoop)> FMRSDeviceBadLoopProc;

    // The loop statistics the manager's timer refreshes.
    int SpeedLoop = 0;
    int BadSpeedLoop = 0;
    int OldStat = 0;
    int OldBadStat = 0;
    int OldComm = 0;
    int OldBadComm = 0;
    // Takes the poll counters of the last second into SpeedLoop and
    // BadSpeedLoop and keeps the new snapshot.
    void RefreshSpeed();

    // The loop's counters as the polling thread last published them (after
    // each poll): the owner's thread reads these, never the loop's own.
    struct PublishedCounters {
        std::atomic<int> polls{0};
        std::atomic<int> badPolls{0};
        std::atomic<int> doubleBadPolls{0};
        std::atomic<int> commands{0};
        std::atomic<int> badCommands{0};
        std::atomic<int> cancelledCommands{0};
        std::atomic<int> reopens{0};
    };
    const PublishedCounters& Counters() const noexcept { return published_; }

    // Runs `work` on the polling thread, between two polls, while the line
    // works; at once on the caller's thread otherwise (the loop is parked
    // then and touches nothing). For what the owner's thread would do with
    // the device table, the lost set or the schedule, which the loop writes
    // without a lock: the manager's timer and the relays of other lines go
    // through here. Owner's thread. At most kMaxLoopWork wait at a time;
    // beyond that the oldest is dropped (the loop cannot keep up anyway).
    void RunInLoop(std::function<void()> work);
    static constexpr std::size_t kMaxLoopWork = 64;

    // The operations below are what the port properties (port_property.h),
    // the manager and the driver's line runtime use of a line.

    // --- clock, keys, relay ---------------------------------------------------
    // Loop mode 1: queues the set-time frame [a, 0x0A, 0, 0x29, h, m, s, D, M,
    // Y-2000] for the address (0 = the whole line), unless the device is of
    // type 1, is to be found again or is marked absent (0x80, 0x81, 0xFF).
    void AssignTime(std::uint8_t Address);
    // With encryption on, loop mode 1: a fresh key [a, 6, 0, 0x11, k, k] for
    // the address, or for every present address 1..127 when 0.
    void AssignCryptKey(std::uint8_t Address);
    bool getNoTranslateWalk() const { return NoTranslateWalk; }
    void setNoTranslateWalk(bool Value) { NoTranslateWalk = Value; }
    int getLoopInterface() const { return LoopInterface; }
    void setLoopInterface(int Value) { LoopInterface = Value; }
    // Sends a relay frame to every device of this line; false when it is too
    // short or could not be queued.
    bool BroadcastTranslatedEvent(const common::TStringBytes& frame);
    // The relay frame of an access event of this line; empty when none can
    // be built.
    common::TStringBytes MakeTranslatedEvent(const common::TStringBytes& event);
    // Sends a relay frame to the consoles of this line but `except`.
    bool SendTranslatedEventToPKU(const common::TStringBytes& frame, std::uint8_t except);

    // --- tables -------------------------------------------------------------
    int GetDeviceTypes(std::uint8_t Address) const { return devices.GetDeviceType(Address); }
    int GetDeviceVersions(std::uint8_t Address) const { return devices.GetDeviceVersion(Address); }
    // The schedule state of an address (0..128); other indexes read 0 / are
    // ignored.
    std::uint8_t getDevices(int Index) const;
    void setDevices(int Index, std::uint8_t Value);
    std::bitset<256> getPostLostDevice() const { return PostLostDevice; }
    void setPostLostDevice(const std::bitset<256>& Value) { PostLostDevice = Value; }
    void RunRebuild() { Rebuild(); }

    // --- port and work --------------------------------------------------------
    int getComport() const { return ComPort(); }
    // Only 1..127: the session itself would take any other number as COM1.
    void setComport(int Value) {
        if (Value >= 1 && Value <= 127) SetComPort(Value);
    }
    // The loop reads the switch at every exchange: a working line is parked
    // while it changes.
    void setCodeSession(bool Value);
    void setWork(bool Value) { SetWork(Value); }
    bool getWork() const { return Work(); }
    void setNoTime(bool Value) { NoTime = Value; }
    int getPortBaud() const { return FPortBaud; }
    // The port baud rule: the given rate in loop mode 2, 9600 otherwise; the
    // serial parameters become those the session was created with at that
    // rate, and SpeedRSS follows.
    void SetPortBaud(int Value);
    void setSpeedRSS(int Value) { SpeedRSS = Value; }
    int getSecIsSilence() const { return SecIsSilence; }
    void setSecIsSilence(int Value) { SecIsSilence = Value; }
    void setIsOneWriteFile(bool Value) { IsOneWriteFile = Value; }
    void setfSearchLostDevices(bool Value) { loss.FPSearchLostDevices = Value; }
    void setLogCommand(bool Value) { LogCommand = Value; }
    int getOldTimeMin() const { return FOldTimeMin; }
    void setOldTimeMin(int Value) { FOldTimeMin = Value; }
    // Work off and the port file closed; true when it is closed.
    bool ClosePort();
    void SetPriorityPort(TLoopPriority Value);
    TLoopPriority getPriorityPort() const { return FPriorityPort; }
    void setSmartPI(bool Value) { SmartPI = Value; }
    // The loop mode changed: the session's protocol-change callback runs.
    void setChangeTypeProtocol();
    bool setInitPort() { return InitPort(); }
    void setNotReloadParams(bool Value) { NotReloadParams = Value; }

    // --- time-outs ----------------------------------------------------------
    int getCmdIntervalTimeout() const { return CmdIntervalTimeout; }
    void setCmdIntervalTimeout(int Value) { CmdIntervalTimeout = Value; }
    int getCmdTimeoutConstant() const { return CmdTimeoutConstant; }
    void setCmdTimeoutConstant(int Value) { CmdTimeoutConstant = Value; }
    int getCmdTimeoutMultiplier() const { return CmdTimeoutMultiplier; }
    void setCmdTimeoutMultiplier(int Value) { CmdTimeoutMultiplier = Value; }
    int getIntervalTimeout() const { return IntervalTimeout; }
    void setIntervalTimeout(int Value) { IntervalTimeout = Value; }
    int getTimeoutConstant() const { return TimeoutConstant; }
    void setTimeoutConstant(int Value) { TimeoutConstant = Value; }
    int getTimeoutMultiplier() const { return TimeoutMultiplier; }
    void setTimeoutMultiplier(int Value) { TimeoutMultiplier = Value; }
    int getTailInUs() const { return TailinUS; }
    void setTailInUs(int Value) { TailinUS = Value; }
    int getStartTimeout() const { return StartTimeOut; }
    void setStartTimeout(int Value) { StartTimeOut = Value; }
    int gettmCONFIRMATION() const { return tmCONFIRMATION; }
    void settmCONFIRMATION(int Value) { tmCONFIRMATION = Value; }
    int getPauseFromSession() const { return PauseFromSession; }
    void setPauseFromSession(int Value) { PauseFromSession = Value; }
    int getTotalWriteConstant() const { return TotalWriteConstant; }
    void setTotalWriteConstant(int Value) { TotalWriteConstant = Value; }
    int getCmdTotalWriteConstant() const { return CmdTotalWriteConstant; }
    void setCmdTotalWriteConstant(int Value) { CmdTotalWriteConstant = Value; }
    int getPauseTotalCommand() const { return PauseTotalCommand; }
    void setPauseTotalCommand(int Value) { PauseTotalCommand = Value; }

    // --- commands, search, statistics, texts -------------------------------
    // Queues a command (see TRSSession::CommandRSS); the command number is
    // the next value of the generation counter. -1 when it cannot be routed.
    int mCommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                    const protocol::TCommPackSender* PKUData, std::int64_t FullAddress, int WParam,
                    std::uint8_t CountReguest = 0);
    // Background: every address (or Addr) is searched while polling;
    // foreground: each is probed now (work is off meanwhile).
    void SearchDevices(bool BackGround, int Addr);
    int getSpeedLoop() const { return SpeedLoop; }
    std::string NameLoop() const { return nameLoop(LoopInterface, language_); }
    std::string NamePriority() const { return namePriority(FPriorityPort, language_); }
    std::string NamePI() const { return namePI(SmartPI, language_); }
    int getPauseLoop() const { return PauseLoop; }
    int IncGenCounter() { return generation_->next(); }
    void AddOwner(IInterfaceOwner* owner) { AddOwnerItem(owner); }
    void RemoveOwner(IInterfaceOwner* owner) { RemoveOwnerItem(owner); }

    std::chrono::system_clock::time_point Now() const { return now_(); }

private:
    // Posts a frame nobody waits for an answer to (key and clock frames, relay
    // frames): the line handles its answer itself (a key is kept when echoed).
    bool queueFrame(const std::vector<std::uint8_t>& frame);
    bool absentOrSought(std::uint8_t address) const;
    void bindSessionEvents();
    // Polling thread: copies the loop's counters into published_.
    void publishCounters() noexcept;

    GenerationCounter ownGeneration_;
    GenerationCounter* generation_;
    int language_;
    std::function<std::chrono::system_clock::time_point()> now_;
    std::function<std::uint8_t()> drawKey_;
    platform::DCB FDCB{};
    int FPortBaud = 9600;
    TLoopPriority FPriorityPort = TLoopPriority::lpNormalPriority;
    PublishedCounters published_;
    // Work for the polling thread (RunInLoop) and its runner.
    std::mutex loopWorkMutex_;
    std::deque<std::function<void()>> loopWork_;
    void runLoopWork();
};

}  // namespace ports
