#include "ports/rebuild_rss.h"

#include <ctime>

#include "ports/statistic_zones.h"
#include "protocol/device_requests.h"
#include "protocol/event_relay.h"
#include "protocol/owner_messages.h"
#include "protocol/polling_loop.h"
#include "protocol/session_keys.h"

namespace ports {

namespace {

// Schedule states that mean "nothing to talk to at this address".
constexpr std::uint8_t kStateAbsent = 0x80;
constexpr std::uint8_t kStateAbsentConsole = 0x81;
constexpr std::uint8_t kStateFalse = 0xFF;

std::tm localParts(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// h, m, s, D, M, Y-2000 of a wall time.
void appendClock(std::vector<std::uint8_t>& out, std::chrono::system_clock::time_point at) {
    const std::tm tm = localParts(at);
    out.push_back(static_cast<std::uint8_t>(tm.tm_hour));
    out.push_back(static_cast<std::uint8_t>(tm.tm_min));
    out.push_back(static_cast<std::uint8_t>(tm.tm_sec));
    out.push_back(static_cast<std::uint8_t>(tm.tm_mday));
    out.push_back(static_cast<std::uint8_t>(tm.tm_mon + 1));
    out.push_back(static_cast<std::uint8_t>((tm.tm_year + 1900 - 2000) & 0xFF));
}

// Every line keeps its statistics zones in the port services' collection
// unless the maker of the line brings its own.
protocol::TRSSessionOptions withStatisticZones(protocol::TRSSessionOptions options) {
    if (!options.makeStatisticCollection)
        options.makeStatisticCollection = [] { return std::make_unique<TCollectZone>(); };
    return options;
}

}  // namespace

TRebuildRss::TRebuildRss(RebuildRssOptions options)
    : protocol::TRSSession(withStatisticZones(std::move(options.session))),
      generation_(options.generation ? options.generation : &ownGeneration_),
      language_(options.language),
      now_(options.now ? std::move(options.now) : [] { return std::chrono::system_clock::now(); }),
      drawKey_(options.drawKey ? std::move(options.drawKey) : [] { return protocol::DrawSessionKey(); }) {
    // The serial parameters the line was created with: the port baud rule
    // always starts again from these.
    FDCB = PortDC;
    FPortBaud = static_cast<int>(PortDC.BaudRate);
    PauseLoop = pauseOfPriority(FPriorityPort);
    bindSessionEvents();
    // The loop runs its owners' commands after every poll, on its own thread:
    // the place to publish its counters for the manager's timer. The thread
    // has not started yet, so the hook is set before anyone calls it.
    Loop().runOwnerCommands = [this, run = Loop().runOwnerCommands] {
        // Work from the owner's thread first: the frames it queues go out
        // with this very hand-over.
        runLoopWork();
        if (run) run();
        publishCounters();
    };
}

void TRebuildRss::RunInLoop(std::function<void()> work) {
    if (!work) return;
    if (!Work() || Thread().Suspended()) {
        work();
        return;
    }
    std::lock_guard lock(loopWorkMutex_);
    if (loopWork_.size() >= kMaxLoopWork) loopWork_.pop_front();
    loopWork_.push_back(std::move(work));
}

void TRebuildRss::runLoopWork() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(loopWorkMutex_);
        work.swap(loopWork_);
    }
    for (auto& w : work) w();
}

void TRebuildRss::publishCounters() noexcept {
    published_.polls.store(counters.LoopProcCounter, std::memory_order_relaxed);
    published_.badPolls.store(counters.StatBadSes, std::memory_order_relaxed);
    published_.doubleBadPolls.store(counters.StatDoubleBadSes, std::memory_order_relaxed);
    published_.commands.store(counters.StatCommand, std::memory_order_relaxed);
    published_.badCommands.store(counters.StatBadCommand, std::memory_order_relaxed);
    published_.cancelledCommands.store(counters.StatCanceledCommand, std::memory_order_relaxed);
    published_.reopens.store(counters.StatReInit.load(), std::memory_order_relaxed);
}

TRebuildRss::~TRebuildRss() {
    // The polling thread may still be about to report: with the channel
    // closed and the thread ended here, no callback can reach this object's
    // events while they are being destroyed.
    Owner().close();
    if (FCommTeral) FCommTeral->cancel();
    Thread().Terminate();
}

void TRebuildRss::bindSessionEvents() {
    OnNewDevice = [this](std::uint8_t Addr) {
        if (LoopInterface == kLoopModeStandard) {
            if (Addr != 0 && Addr <= 127) Keys.Keys[Addr] = 0;
            if (FCodeSession && Addr != 0) AssignCryptKey(Addr);
            AssignTime(Addr);
        }
        if (FMNewDevice) FMNewDevice(*this, Addr);
    };
    OnLostDevice = [this](std::uint8_t Addr) {
        if (Addr != 0 && Addr <= 127) Keys.Keys[Addr] = 0;
        if (FMLostDevice) FMLostDevice(*this, Addr);
    };
    OnFalseDevice = [this](std::uint8_t Addr) {
        if (Addr != 0 && Addr <= 127) {
            Keys.Keys[Addr] = 0;
            schedule.Devices[Addr] = kStateFalse;
            Rebuild();
        }
        if (FMFalseDevice) FMFalseDevice(*this, Addr);
    };
    OnStatisticAnswer = [this](const std::vector<int>& AnsMasADC, int Size) {
        if (FMAnswerStatistic) FMAnswerStatistic(*this, AnsMasADC, Size);
    };
    OnNewEvent = [this](const common::TStringBytes& Event) {
        if (FMNewEventProc) FMNewEventProc(*this, Event);
    };
    OnNewADC = [this](const common::TStringBytes& Event, std::uint8_t NumEvent, std::uint8_t NumShl, int TypeEvent,
                      const void* Data, int lData) {
        if (FMResultADevice) FMResultADevice(*this, Event, NumEvent, NumShl, TypeEvent, Data, lData);
    };
    OnNewTypeEventADC = [this](std::uint8_t AddrDevice, std::uint8_t AddrShl, int TypeDevice, int TypeEventShl) {
        if (FMDetectTypeShlA) FMDetectTypeShlA(*this, AddrDevice, AddrShl, TypeDevice, TypeEventShl);
    };
    OnAsynchAnswer = [this](const protocol::TLoopMessage& record) {
        if (FMRSAnswerAsyncCommand) FMRSAnswerAsyncCommand(*this, record);
    };
    OnLoopMessage = [this](const protocol::OwnerMessage& m) {
        if (m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonBadLoop && FMRSDeviceBadLoopProc)
            FMRSDeviceBadLoopProc(*this, m.address, static_cast<std::uint8_t>(m.value));
    };
}

bool TRebuildRss::absentOrSought(std::uint8_t address) const {
    const std::uint8_t state = schedule.Devices[address];
    return state == kStateAbsent || state == kStateAbsentConsole || state == kStateFalse ||
           PostLostDevice.test(address);
}

bool TRebuildRss::queueFrame(const std::vector<std::uint8_t>& frame) {
    return PostSession(common::TStringBytes(frame));
}

void TRebuildRss::AssignTime(std::uint8_t Address) {
    if (LoopInterface != kLoopModeStandard) return;  // consoles set their own clocks
    if (Address > 127) return;
    {
        std::lock_guard lock(PostCritSect());
        if (Address != 0 && (devices.GetDeviceType(Address) == 1 || absentOrSought(Address))) return;
    }
    // Queued outside the lock: queueing takes it.
    std::vector<std::uint8_t> frame{Address, 0x0A, 0x00, protocol::kRequestSetTime};
    appendClock(frame, now_());
    queueFrame(frame);
}

void TRebuildRss::AssignCryptKey(std::uint8_t Address) {
    if (!FCodeSession || LoopInterface != kLoopModeStandard) return;
    if (Address > 127) return;
    const std::uint8_t from = Address == 0 ? 1 : Address;
    const std::uint8_t to = Address == 0 ? 127 : Address;
    // Who gets a proposal, read under the lock; the proposals are queued
    // after it (queueing takes it).
    std::vector<std::pair<std::uint8_t, bool>> proposals;  // address, plain
    {
        std::lock_guard lock(PostCritSect());
        for (int a = from; a <= to; ++a) {
            const auto address = static_cast<std::uint8_t>(a);
            if (absentOrSought(address)) continue;
            proposals.emplace_back(address,
                                   devices.GetDeviceType(address) == 25 && devices.GetDeviceVersion(address) <= 105);
        }
    }
    for (const auto& [address, plain] : proposals) {
        if (plain) {
            // These devices forget their key: the proposal goes out plain,
            // the key cleared by the loop just before it is sent.
            AproachingNewCryptCode(address, /*FromOldsCode=*/false, /*InLoopProc=*/true);
            continue;
        }
        std::uint8_t k = 0;
        if (!GetDemonExecuted()) {
            try {
                k = drawKey_();
            } catch (const std::exception&) {
                LogLine("нет источника случайных чисел: ключи не предложены");
                return;
            }
        }
        queueFrame({address, 0x06, 0x00, protocol::kRequestKeyDelivery, k, k});
    }
}

common::TStringBytes TRebuildRss::MakeTranslatedEvent(const common::TStringBytes& event) {
    const std::vector<std::uint8_t> e = event.AsBytes();
    const std::size_t n = e.size();
    if (n < 9) return common::TStringBytes::of({});
    const std::uint8_t address = e[0];
    if (address >= 128) return common::TStringBytes::of({});
    std::uint8_t sub = 0;
    if (e[3] == protocol::kEventGuard) {
        sub = protocol::kRelayGuard;
    } else if (e[3] == protocol::kEventAccess && devices.GetDeviceType(address) == 16 && devices.GetDeviceVersion(address) >= 104) {
        sub = protocol::kRelayAccess;
    } else {
        return common::TStringBytes::of({});
    }
    std::vector<std::uint8_t> frame{0x00, 0x00, CountPublicComm, protocol::kRequestRelay, sub, address, e[4], e[5]};
    if (e[6] != 0) frame.insert(frame.end(), e.begin() + 6, e.end() - 1);
    // A direct event carries no time of its own; an expanded key code ends
    // in FF FF and has no room for one.
    if (e[2] == protocol::kAnswerEvent && !(e[n - 3] == 0xFF && e[n - 2] == 0xFF)) appendClock(frame, now_());
    return common::TStringBytes(frame);
}

bool TRebuildRss::BroadcastTranslatedEvent(const common::TStringBytes& frame) {
    std::vector<std::uint8_t> f = frame.AsBytes();
    if (f.size() < 3) return false;
    f[0] = 0;
    if (f.size() >= 6) f[5] = 0;
    f[2] = ++CountPublicComm;
    // The devices cut frames by their length byte.
    f[1] = static_cast<std::uint8_t>(f.size());
    return queueFrame(f);
}

bool TRebuildRss::SendTranslatedEventToPKU(const common::TStringBytes&, std::uint8_t) {
    // No console of this line is known to the session: nothing to send to.
    return false;
}

std::uint8_t TRebuildRss::getDevices(int Index) const {
    if (Index < 0 || Index > 128) return 0;
    return schedule.Devices[static_cast<std::size_t>(Index)];
}

void TRebuildRss::setDevices(int Index, std::uint8_t Value) {
    if (Index < 0 || Index > 128) return;
    std::lock_guard lock(PostCritSect());
    schedule.Devices[static_cast<std::size_t>(Index)] = Value;
}

void TRebuildRss::SetPortBaud(int Value) {
    const int baud = LoopInterface == kLoopModeConsole ? Value : 9600;
    FPortBaud = baud;
    platform::DCB dcb = FDCB;
    dcb.BaudRate = static_cast<std::uint32_t>(baud);
    PortDC = dcb;
    SpeedRSS = baud;
}

void TRebuildRss::setCodeSession(bool Value) {
    if (Value == FCodeSession) return;
    const bool wasWorking = Work();
    if (wasWorking) SetWork(false);
    FCodeSession = Value;
    if (wasWorking) SetWork(true);
}

bool TRebuildRss::ClosePort() {
    ClosePortFile();
    return IsInvalidHandleValue();
}

void TRebuildRss::SetPriorityPort(TLoopPriority Value) {
    FPriorityPort = Value;
    PauseLoop = pauseOfPriority(Value);
}

void TRebuildRss::setChangeTypeProtocol() {
    StatisticLoopInterface(LoopInterface == kLoopModeConsole);
    if (OnChangeProtocol) OnChangeProtocol(*this);
}

int TRebuildRss::mCommandRSS(std::uintptr_t PostHandle, unsigned Msg, const common::TStringBytes& Command, int Fast,
                             const protocol::TCommPackSender* PKUData, std::int64_t FullAddress, int WParam,
                             std::uint8_t CountReguest) {
    return CommandRSS(PostHandle, Msg, Command, Fast, PKUData, FullAddress, IncGenCounter(), WParam, CountReguest);
}

void TRebuildRss::SearchDevices(bool BackGround, int Addr) {
    if (Addr < 0 || Addr > 127) return;
    const auto from = static_cast<std::uint8_t>(Addr == 0 ? 1 : Addr);
    const auto to = static_cast<std::uint8_t>(Addr == 0 ? 127 : Addr);
    if (BackGround) {
        SearchInBackground(from, to);
        return;
    }
    const bool wasWorking = Work();
    SetWork(false);
    for (int a = from; a <= to; ++a) SearchAddress(static_cast<std::uint8_t>(a));
    SetWork(wasWorking);
}

void TRebuildRss::RefreshSpeed() {
    // Polls made (LoopProc calls) and polls unanswered since the last tick.
    const int polls = published_.polls.load(std::memory_order_relaxed);
    const int bad = published_.badPolls.load(std::memory_order_relaxed);
    SpeedLoop = polls - OldStat;
    BadSpeedLoop = bad - OldBadStat;
    if (SpeedLoop < 0) SpeedLoop = 0;
    if (BadSpeedLoop < 0) BadSpeedLoop = 0;
    OldStat = polls;
    OldBadStat = bad;
    OldComm = published_.commands.load(std::memory_order_relaxed);
    OldBadComm = published_.badCommands.load(std::memory_order_relaxed);
}

}  // namespace ports
