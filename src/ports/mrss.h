#pragma once
// TMRSS, the session manager: owns every Teral line of the driver, one
// session (TRebuildRss) per COM port with its settings (TComPortProperty in
// the port collection TCollectComPorts), hands the sessions' reports to its
// owner as events, relays access events from one line to the others, and
// runs a one-second timer for the loop statistics and the periodic clock
// broadcast and re-keying.
//
// Threads: the manager lives on the main thread (platform::IMainThread). It
// is created, used and destroyed there (or after that loop has ended). The
// sessions' polling threads reach it only through their owner channels,
// which run every report on the main thread in the order it was sent; the
// events below are raised there.
//
// Destruction destroys the sessions first (so the port properties, whose
// sessions are gone, write nothing back), then the collection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/string_bytes.h"
#include "platform/main_thread.h"
#include "ports/generation_counter.h"
#include "ports/port_property.h"
#include "ports/rebuild_rss.h"

namespace platform {
class SettingsStore;
}

namespace ports {

enum class TOnCollectEventComPort { evInsert, evDelete, evUpdate };

class TCollectComPorts;
using TOnNotifyUpdateEvent = std::function<void(TCollectComPorts& Collect, TOnCollectEventComPort event, int pos)>;

// The port properties, in the order their sessions were added.
class TCollectComPorts {
public:
    TCollectComPorts() = default;
    ~TCollectComPorts() { Clear(); }
    TCollectComPorts(const TCollectComPorts&) = delete;
    TCollectComPorts& operator=(const TCollectComPorts&) = delete;

    // A property for the session (placed at the end, PropIndex set), its
    // port key read; FSNotifyUpdateEvent then FNotifyUpdateEvent (evInsert).
    TComPortProperty& Add(TRebuildRss& ComPort);
    // Out of range: ignored. Otherwise FSNotifyUpdateEvent (evDelete) and the
    // property is destroyed; later entries move down.
    void Delete(int Index);
    // The first property whose session has that port number.
    TComPortProperty* GetComPortProperty(int Number) const;
    TComPortProperty* GetItem(int Index) const;
    // The property of that session.
    TComPortProperty* Find(const TRebuildRss& session) const;
    // FNotifyUpdateEvent (evDelete) and destruction, entry by entry.
    void Clear();
    int Count() const noexcept { return static_cast<int>(collPorts.size()); }

    TOnNotifyUpdateEvent FNotifyUpdateEvent;   // an outside listener
    TOnNotifyUpdateEvent FSNotifyUpdateEvent;  // the manager

private:
    std::vector<std::unique_ptr<TComPortProperty>> collPorts;
};

// Percent of answered polls, rounded; nothing when no poll was made.
std::optional<int> goodPollPercent(int polls, int badPolls) noexcept;
// The owner hears of the figure when it moved by more than 10 points, or fell
// and is now below 20.
bool speedChangeWorthTelling(int before, int now) noexcept;

// The time an access event carries in the six bytes before its checksum
// (hour, minute, second, day, month, year - 2000), local time; nothing
// when they form no valid date and time.
std::optional<std::chrono::system_clock::time_point> accessEventTime(const std::vector<std::uint8_t>& event);

struct MrssOptions {
    // The main-thread loop the sessions report through (required).
    platform::IMainThread* mainThread = nullptr;
    // Settings and port mapping; null = the default store.
    platform::SettingsStore* store = nullptr;
    // 1 Russian, 2 English (teral.ini's ActiveLanguage).
    int language = 1;
    int countCollectPorts = 6;
    std::chrono::milliseconds timerInterval{1000};
    // Wall clock for frames and time stamps; null = the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // Key bytes; null = the kernel's CSPRNG.
    std::function<std::uint8_t()> drawKey;
    // The transport of a work type; null = the port services' own (the
    // Ethernet converter for ObmenEthernet, else the serial port).
    std::function<std::unique_ptr<protocol::TCommTeralAbstract>(protocol::TRSSession&, protocol::TObmenType)>
        makeTransport;
};

class TMRSS {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Sender of an event: a device polled directly (1) or a console (2).
    static constexpr std::uint8_t kSenderDevice = 1;
    static constexpr std::uint8_t kSenderConsole = 2;

    // Creates CountCollectPorts sessions (COM1..COM6 at least), then, as the
    // driver does once its stored settings are loaded, sets them up again:
    // the first set's properties write their settings back, so the keys
    // PORT1..PORT<n> exist after every start.
    explicit TMRSS(MrssOptions options);
    ~TMRSS();
    TMRSS(const TMRSS&) = delete;
    TMRSS& operator=(const TMRSS&) = delete;

    // The property of COM<Number>, made with a new stopped session when the
    // port has none. Ports are 1..127; anything else gets nothing.
    TComPortProperty* AddPort(int Number);
    // Ports are never removed while the driver runs.
    void DelPort(int) {}
    TComPortProperty* GetOptionComPort(int Index) const { return FCollComports.GetItem(Index); }
    TComPortProperty* GetOptionsComPortsFromNumber(int Value) const { return FCollComports.GetComPortProperty(Value); }
    int getCounter() const noexcept { return static_cast<int>(FPorts.size()); }
    int CountCollectPorts() const noexcept { return FCountCollectPorts; }
    // Below 6 counts as 6. Every session is replaced by a new stopped one.
    void SetCountCollectPorts(int n);
    // Session i (0-based, creation order; not the port number).
    TRebuildRss& Port(int index) { return *FPorts.at(static_cast<std::size_t>(index)); }
    TCollectComPorts& Collection() noexcept { return FCollComports; }
    GenerationCounter& Generation() noexcept { return generation_; }

    // One tick of the timer (the timer calls it every timerInterval).
    void TimerTick();

    // Events (main thread).
    std::function<void(TRebuildRss& RS, std::uint8_t Port, std::uint8_t Addr, int DevType, int DevVersion,
                       std::uint8_t Sender, const void* DataPKU, TimePoint dm)>
        OnMNewDevice;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, std::uint8_t Addr, std::uint8_t Sender,
                       const void* DataPKU, TimePoint dm)>
        OnMLostDevice;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, std::uint8_t Addr)> OnMFalseDevice;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, const std::vector<int>& AnsMasADC, int Size)>
        OnMStatisticEvent;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, TimePoint dmtm, const common::TStringBytes& Event,
                       std::uint8_t Sender, const void* DataPKU)>
        OnMNewEvent;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, const common::TStringBytes& Event, std::uint8_t NumEvent,
                       std::uint8_t NumShl, int TypeEvent, const void* Data, int lData)>
        OnMNewADC;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, std::uint8_t AddrDevice, std::uint8_t AddrShl,
                       int TypeDevice, int TypeEventShl)>
        OnMNewTypeEventADC;
    std::function<void(TRebuildRss& RS, std::uint8_t Port, std::uintptr_t PostHandle, int Fast, int Reserv,
                       std::int64_t FullAddress, const protocol::TLoopMessage& mAnswer)>
        OnMAsynchAnswer;
    std::function<void(TRebuildRss& RS, std::uint8_t AddrDev, std::uint8_t TypeLoop)> OnMRSDeviceBadLoopProc;
    // A line's port failed and could not be opened again (`failed`), or is
    // open again (TRSSession::OnPortState).
    std::function<void(TRebuildRss& RS, std::uint8_t Port, bool failed, const std::string& path,
                       const std::string& error)>
        OnMPortState;
    std::function<void(TRebuildRss* RS, std::int64_t AddressDev, int DevType, int Version, int State, int Position)>
        OnMProgressSearchDevice;
    std::function<void(int Address, const std::vector<std::uint8_t>& Codes, std::int64_t RPCCommandID)>
        OnReadCodeCards;
    std::function<void(TRebuildRss& RS)> FChangeTimeRefresh;
    std::function<void(TMRSS& manager)> FChangeSpeedLoops;

    // Statistics over the working ports, recomputed every tick.
    int OldProcGoodSpeed = 0;
    int ProcGoodSpeed = 0;
    int TotalSpeedLoop = 0;
    int TotalSpeedBadLoop = 0;
    int TotalStatCommand = 0;
    int TotalStatSes = 0;
    int TotalStatBadCom = 0;
    int TotalCancelComm = 0;
    int TotalBadSes = 0;
    int TotalDoubleStat = 0;
    int TotalStatReInit = 0;

private:
    TRebuildRss& createSession(int comPort);
    void bindEvents(TRebuildRss& rs);
    void onCollectionChanged(TCollectComPorts& collect, TOnCollectEventComPort event, int pos);
    void onDeviceEvent(TRebuildRss& rs, const common::TStringBytes& event);
    void relayAccessEvent(TRebuildRss& source, const common::TStringBytes& event);
    void destroySessions();
    TimePoint now() const { return options_.now ? options_.now() : std::chrono::system_clock::now(); }

    MrssOptions options_;
    std::unique_ptr<platform::SettingsStore> ownStore_;
    platform::SettingsStore* store_ = nullptr;
    GenerationCounter generation_;
    TCollectComPorts FCollComports;
    std::vector<std::unique_ptr<TRebuildRss>> FPorts;
    int FCountCollectPorts = 6;
    platform::TimerId timer_ = platform::InvalidTimerId;
};

}  // namespace ports
