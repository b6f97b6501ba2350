#pragma once
// One Teral line as the rest of the driver sees it: IRebuildRSS, the
// operations the port properties, the session manager and the line model
// use, and TRebuildRss, the session that implements them on top of
// protocol::TRSSession (events of its own, loop statistics, the port baud
// rule, the clock and key frames, the relay of access events).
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

class TRebuildRss;

class IRebuildRSS {
public:
    virtual ~IRebuildRSS() = default;

    // --- clock, keys, relay ---------------------------------------------------
    // Loop mode 1: queues the set-time frame [a, 0x0A, 0, 0x29, h, m, s, D, M,
    // Y-2000] for the address (0 = the whole line), unless the device is of
    // type 1, is to be found again or is marked absent (0x80, 0x81, 0xFF).
    virtual void AssignTime(std::uint8_t Address) = 0;
    // With encryption on, loop mode 1: a fresh key [a, 6, 0, 0x11, k, k] for
    // the address, or for every present address 1..127 when 0.
    virtual void AssignCryptKey(std::uint8_t Address) = 0;
    virtual bool getNoTranslateWalk() const = 0;
    virtual void setNoTranslateWalk(bool Value) = 0;
    virtual int getLoopInterface() const = 0;
    virtual void setLoopInterface(int Value) = 0;
    // Sends a relay frame to every device of this line; false when it is too
    // short or could not be queued.
    virtual bool BroadcastTranslatedEvent(const common::TStringBytes& frame) = 0;
    // The relay frame of an access event of this line; empty when none can
    // be built.
    virtual common::TStringBytes MakeTranslatedEvent(const common::TStringBytes& event) = 0;
    // Sends a relay frame to the consoles of this line but `except`.
    virtual bool SendTranslatedEventToPKU(const common::TStringBytes& frame, std::uint8_t except) = 0;

    // --- tables -------------------------------------------------------------
    virtual int GetDeviceTypes(std::uint8_t Address) const = 0;
    virtual int GetDeviceVersions(std::uint8_t Address) const = 0;
    // The schedule state of an address (0..128); other indexes read 0 / are
    // ignored.
    virtual std::uint8_t getDevices(int Index) const = 0;
    virtual void setDevices(int Index, std::uint8_t Value) = 0;
    virtual std::bitset<256> getPostLostDevice() const = 0;
    virtual void setPostLostDevice(const std::bitset<256>& Value) = 0;
    virtual void RunRebuild() = 0;

    // --- port and work --------------------------------------------------------
    virtual int getComport() const = 0;
    virtual void setComport(int Value) = 0;
    virtual protocol::TRSSession& getObject() = 0;
    virtual TRebuildRss& AsRebuildRSS() = 0;
    virtual bool getCodeSession() const = 0;
    virtual void setCodeSession(bool Value) = 0;
    virtual void setWork(bool Value) = 0;
    virtual bool getWork() const = 0;
    virtual bool getNoTime() const = 0;
    virtual void setNoTime(bool Value) = 0;
    virtual platform::DCB getPortDC() const = 0;
    virtual void setPortDC(const platform::DCB& Value) = 0;
    virtual int getPortBaud() const = 0;
    // The port baud rule: the given rate in loop mode 2, 9600 otherwise; the
    // serial parameters become those the session was created with at that
    // rate, and SpeedRSS follows.
    virtual void SetPortBaud(int Value) = 0;
    virtual void setSpeedRSS(int Value) = 0;
    virtual int getSecIsSilence() const = 0;
    virtual void setSecIsSilence(int Value) = 0;
    virtual bool getIsOneWriteFile() const = 0;
    virtual void setIsOneWriteFile(bool Value) = 0;
    virtual bool getfSearchLostDevices() const = 0;
    virtual void setfSearchLostDevices(bool Value) = 0;
    virtual bool getLogCommand() const = 0;
    virtual void setLogCommand(bool Value) = 0;
    virtual int getOldTimeMin() const = 0;
    virtual void setOldTimeMin(int Value) = 0;
    // Work off and the port file closed; true when it is closed.
    virtual bool ClosePort() = 0;
    virtual void SetPriorityPort(TLoopPriority Value) = 0;
    virtual TLoopPriority getPriorityPort() const = 0;
    virtual bool getSmartPI() const = 0;
    virtual void setSmartPI(bool Value) = 0;
    // The loop mode changed: the session's protocol-change callback runs.
    virtual void setChangeTypeProtocol() = 0;
    virtual bool setInitPort() = 0;
    virtual void setNotReloadParams(bool Value) = 0;
    virtual bool mIsInvalidHandleValue() const = 0;
    virtual bool CheckBusyPort() = 0;

    // --- time-outs ----------------------------------------------------------
    virtual int getCmdIntervalTimeout() const = 0;
    virtual void setCmdIntervalTimeout(int Value) = 0;
    virtual int getCmdTimeoutConstant() const = 0;
    virtual void setCmdTimeoutConstant(int Value) = 0;
    virtual int getCmdTimeoutMultiplier() const = 0;
    virtual void setCmdTimeoutMultiplier(int Value) = 0;
    virtual int getIntervalTimeout() const = 0;
    virtual void setIntervalTimeout(int Value) = 0;
    virtual int getTimeoutConstant() const = 0;
    virtual void setTimeoutConstant(int Value) = 0;
    virtual int getTimeoutMultiplier() const = 0;
    virtual void setTimeoutMultiplier(int Value) = 0;
    virtual int getTailInUs() const = 0;
    virtual void setTailInUs(int Value) = 0;
    virtual int getStartTimeout() const = 0;
    virtual void setStartTimeout(int Value) = 0;
    virtual int gettmCONFIRMATION() const = 0;
    virtual void settmCONFIRMATION(int Value) = 0;
    virtual int getPauseFromSession() const = 0;
    virtual void setPauseFromSession(int Value) = 0;
    virtual int getTotalWriteConstant() const = 0;
    virtual void setTotalWriteConstant(int Value) = 0;
    virtual int getCmdTotalWriteConstant() const = 0;
    virtual void setCmdTotalWriteConstant(int Value) = 0;
    virtual int getPauseTotalCommand() const = 0;
    virtual void setPauseTotalCommand(int Value) = 0;

    // --- commands, search, statistics, texts -------------------------------
    // Queues a command (see TRSSession::CommandRSS); the command number is
    // the next value of the generation counter. -1 when it cannot be routed.
    virtual int mCommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                            const protocol::TCommPackSender* PKUData, std::int64_t FullAddress, int WParam,
                            std::uint8_t CountReguest = 0) = 0;
    // Background: every address (or Addr) is searched while polling;
    // foreground: each is probed now (work is off meanwhile).
    virtual void SearchDevices(bool BackGround, int Addr) = 0;
    virtual int getSpeedLoop() const = 0;
    virtual int getBadSpeedLoop() const = 0;
    virtual std::string NameLoop() const = 0;
    virtual std::string NamePriority() const = 0;
    virtual std::string NamePI() const = 0;
    virtual int getPauseLoop() const = 0;
    virtual int IncGenCounter() = 0;
    virtual void AddOwner(IInterfaceOwner* owner) = 0;
    virtual void RemoveOwner(IInterfaceOwner* owner) = 0;
};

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

class TRebuildRss final : public protocol::TRSSession, public IRebuildRSS {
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

    // --- IRebuildRSS ------------------------------------------------------------
    void AssignTime(std::uint8_t Address) override;
    void AssignCryptKey(std::uint8_t Address) override;
    bool getNoTranslateWalk() const override { return NoTranslateWalk; }
    void setNoTranslateWalk(bool Value) override { NoTranslateWalk = Value; }
    int getLoopInterface() const override { return LoopInterface; }
    void setLoopInterface(int Value) override { LoopInterface = Value; }
    bool BroadcastTranslatedEvent(const common::TStringBytes& frame) override;
    common::TStringBytes MakeTranslatedEvent(const common::TStringBytes& event) override;
    bool SendTranslatedEventToPKU(const common::TStringBytes& frame, std::uint8_t except) override;
    int GetDeviceTypes(std::uint8_t Address) const override { return devices.GetDeviceType(Address); }
    int GetDeviceVersions(std::uint8_t Address) const override { return devices.GetDeviceVersion(Address); }
    std::uint8_t getDevices(int Index) const override;
    void setDevices(int Index, std::uint8_t Value) override;
    std::bitset<256> getPostLostDevice() const override { return PostLostDevice; }
    void setPostLostDevice(const std::bitset<256>& Value) override { PostLostDevice = Value; }
    void RunRebuild() override { Rebuild(); }
    int getComport() const override { return ComPort(); }
    // Only 1..127: the session itself would take any other number as COM1.
    void setComport(int Value) override {
        if (Value >= 1 && Value <= 127) SetComPort(Value);
    }
    protocol::TRSSession& getObject() override { return *this; }
    TRebuildRss& AsRebuildRSS() override { return *this; }
    bool getCodeSession() const override { return FCodeSession; }
    // The loop reads the switch at every exchange: a working line is parked
    // while it changes.
    void setCodeSession(bool Value) override;
    void setWork(bool Value) override { SetWork(Value); }
    bool getWork() const override { return Work(); }
    bool getNoTime() const override { return NoTime; }
    void setNoTime(bool Value) override { NoTime = Value; }
    platform::DCB getPortDC() const override { return PortDC; }
    void setPortDC(const platform::DCB& Value) override { PortDC = Value; }
    int getPortBaud() const override { return FPortBaud; }
    void SetPortBaud(int Value) override;
    void setSpeedRSS(int Value) override { SpeedRSS = Value; }
    int getSecIsSilence() const override { return SecIsSilence; }
    void setSecIsSilence(int Value) override { SecIsSilence = Value; }
    bool getIsOneWriteFile() const override { return IsOneWriteFile; }
    void setIsOneWriteFile(bool Value) override { IsOneWriteFile = Value; }
    bool getfSearchLostDevices() const override { return FPSearchLostDevices; }
    void setfSearchLostDevices(bool Value) override { FPSearchLostDevices = Value; }
    bool getLogCommand() const override { return LogCommand; }
    void setLogCommand(bool Value) override { LogCommand = Value; }
    int getOldTimeMin() const override { return FOldTimeMin; }
    void setOldTimeMin(int Value) override { FOldTimeMin = Value; }
    bool ClosePort() override;
    void SetPriorityPort(TLoopPriority Value) override;
    TLoopPriority getPriorityPort() const override { return FPriorityPort; }
    bool getSmartPI() const override { return SmartPI; }
    void setSmartPI(bool Value) override { SmartPI = Value; }
    void setChangeTypeProtocol() override;
    bool setInitPort() override { return InitPort(); }
    void setNotReloadParams(bool Value) override { NotReloadParams = Value; }
    bool mIsInvalidHandleValue() const override { return IsInvalidHandleValue(); }
    bool CheckBusyPort() override { return TRSSession::CheckBusyPort(); }

    int getCmdIntervalTimeout() const override { return CmdIntervalTimeout; }
    void setCmdIntervalTimeout(int Value) override { CmdIntervalTimeout = Value; }
    int getCmdTimeoutConstant() const override { return CmdTimeoutConstant; }
    void setCmdTimeoutConstant(int Value) override { CmdTimeoutConstant = Value; }
    int getCmdTimeoutMultiplier() const override { return CmdTimeoutMultiplier; }
    void setCmdTimeoutMultiplier(int Value) override { CmdTimeoutMultiplier = Value; }
    int getIntervalTimeout() const override { return IntervalTimeout; }
    void setIntervalTimeout(int Value) override { IntervalTimeout = Value; }
    int getTimeoutConstant() const override { return TimeoutConstant; }
    void setTimeoutConstant(int Value) override { TimeoutConstant = Value; }
    int getTimeoutMultiplier() const override { return TimeoutMultiplier; }
    void setTimeoutMultiplier(int Value) override { TimeoutMultiplier = Value; }
    int getTailInUs() const override { return TailinUS; }
    void setTailInUs(int Value) override { TailinUS = Value; }
    int getStartTimeout() const override { return StartTimeOut; }
    void setStartTimeout(int Value) override { StartTimeOut = Value; }
    int gettmCONFIRMATION() const override { return tmCONFIRMATION; }
    void settmCONFIRMATION(int Value) override { tmCONFIRMATION = Value; }
    int getPauseFromSession() const override { return PauseFromSession; }
    void setPauseFromSession(int Value) override { PauseFromSession = Value; }
    int getTotalWriteConstant() const override { return TotalWriteConstant; }
    void setTotalWriteConstant(int Value) override { TotalWriteConstant = Value; }
    int getCmdTotalWriteConstant() const override { return CmdTotalWriteConstant; }
    void setCmdTotalWriteConstant(int Value) override { CmdTotalWriteConstant = Value; }
    int getPauseTotalCommand() const override { return PauseTotalCommand; }
    void setPauseTotalCommand(int Value) override { PauseTotalCommand = Value; }

    int mCommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                    const protocol::TCommPackSender* PKUData, std::int64_t FullAddress, int WParam,
                    std::uint8_t CountReguest = 0) override;
    void SearchDevices(bool BackGround, int Addr) override;
    int getSpeedLoop() const override { return SpeedLoop; }
    int getBadSpeedLoop() const override { return BadSpeedLoop; }
    std::string NameLoop() const override { return nameLoop(LoopInterface, language_); }
    std::string NamePriority() const override { return namePriority(FPriorityPort, language_); }
    std::string NamePI() const override { return namePI(SmartPI, language_); }
    int getPauseLoop() const override { return PauseLoop; }
    int IncGenCounter() override { return generation_->next(); }
    void AddOwner(IInterfaceOwner* owner) override { AddOwnerItem(owner); }
    void RemoveOwner(IInterfaceOwner* owner) override { RemoveOwnerItem(owner); }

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
