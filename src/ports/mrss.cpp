/*
 * Runs one TRebuildRss session per COM port and keeps a TCollectComPorts with one property per
 * session. createSession builds a session, wires its callbacks to the manager's On* handlers and
 * adds its property. The collection's insert notice then makes that property an owner of its
 * session. Device events pass through onDeviceEvent, which timestamps them, answers clock requests
 * and relays access events to the other ports. TimerTick sums the counters of the working
 * standard-mode ports and tracks the share of good polls. At each property's interval it also
 * schedules clock and key renewal inside that session's loop. Every session shares the manager's
 * generation counter.
 */
#include "ports/mrss.h"

#include <cmath>
#include <ctime>

#include "platform/settings_store.h"
#include "ports/ethernet_teral.h"
#include "protocol/device_events.h"
#include "protocol/device_requests.h"

namespace ports {

namespace {

// Access events with these codes are relayed to the other ports.
constexpr std::uint8_t kEventAccess = 28;
constexpr std::uint8_t kEventAccessCode = 32;
constexpr std::uint8_t kKindDirect = protocol::kAnswerEvent;       // 4
constexpr std::uint8_t kKindStamped = protocol::kAnswerEventAlt;   // 12

}  // namespace

// --- collection ---------------------------------------------------------------

TComPortProperty& TCollectComPorts::Add(TRebuildRss& ComPort) {
    // The property is given its index before LoadParamFromReg. The manager's hook hears the insert
    // first and registers the owner, then the outside listener hears it.
    collPorts.push_back(std::make_unique<TComPortProperty>(&ComPort));
    TComPortProperty& property = *collPorts.back();
    const int index = Count() - 1;
    property.PropIndex = index;
    property.LoadParamFromReg();
    if (FSNotifyUpdateEvent) FSNotifyUpdateEvent(*this, TOnCollectEventComPort::evInsert, index);
    if (FNotifyUpdateEvent) FNotifyUpdateEvent(*this, TOnCollectEventComPort::evInsert, index);
    return property;
}

// Out-of-range indexes are ignored. Only the manager's hook hears a delete here, and it hears it
// before the erase, so it can still reach the property.
void TCollectComPorts::Delete(int Index) {
    if (Index < 0 || Index >= Count()) return;
    if (FSNotifyUpdateEvent) FSNotifyUpdateEvent(*this, TOnCollectEventComPort::evDelete, Index);
    collPorts.erase(collPorts.begin() + Index);
    // The indexes are renumbered: deleting index 1 of four turns the old 2 and 3 into 1 and 2.
    for (int i = Index; i < Count(); ++i) collPorts[static_cast<std::size_t>(i)]->PropIndex = i;
}

TComPortProperty* TCollectComPorts::GetComPortProperty(int Number) const {
    for (const auto& p : collPorts)
        if (p->Session() && p->Session()->getComport() == Number) return p.get();
    return nullptr;
}

TComPortProperty* TCollectComPorts::GetItem(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    return collPorts[static_cast<std::size_t>(Index)].get();
}

TComPortProperty* TCollectComPorts::Find(const TRebuildRss& session) const {
    for (const auto& p : collPorts)
        if (p->Session() == &session) return p.get();
    return nullptr;
}

void TCollectComPorts::Clear() {
    for (int i = 0; i < Count(); ++i) {
        // The outside listener hears each index while later properties still exist. The manager's
        // hook is not called here.
        if (FNotifyUpdateEvent) FNotifyUpdateEvent(*this, TOnCollectEventComPort::evDelete, i);
        collPorts[static_cast<std::size_t>(i)].reset();
    }
    collPorts.clear();
}

// --- figures --------------------------------------------------------------------

std::optional<int> goodPollPercent(int polls, int badPolls) noexcept {
    // Without polls there is no figure, and the caller keeps its previous percentage. 200 polls
    // with 15 bad give 185 × 100 / 200 = 92.5, rounded to 93.
    if (polls <= 0) return std::nullopt;
    return static_cast<int>(std::lround(static_cast<double>(polls - badPolls) * 100.0 / polls));
}

bool speedChangeWorthTelling(int before, int now) noexcept {
    // A drop from 50 to 38 is reported (change 12). A drop from 25 to 18 is reported because it
    // ends below 20. A rise from 15 to 17 is not.
    return std::abs(now - before) > 10 || (now < before && now < 20);
}

std::optional<std::chrono::system_clock::time_point> accessEventTime(const std::vector<std::uint8_t>& event) {
    // The time is in the last seven bytes: hour, minute, second, day, month, and year minus 2000;
    // the seventh byte is not read.
    if (event.size() < 7) return std::nullopt;
    const std::size_t at = event.size() - 7;
    const int hour = event[at], minute = event[at + 1], second = event[at + 2];
    const int day = event[at + 3], month = event[at + 4], year = 2000 + event[at + 5];
    if (hour > 23 || minute > 59 || second > 59 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // In 2024, 29 February passes; in 2023 it gives no time.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int daysInMonth = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > daysInMonth) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // mktime reads the fields as local time and decides daylight saving itself.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// --- manager --------------------------------------------------------------------

TMRSS::TMRSS(MrssOptions options) : options_(std::move(options)) {
    if (options_.store) {
        store_ = options_.store;
    } else {
        ownStore_ = std::make_unique<platform::SettingsStore>();
        store_ = ownStore_.get();
    }
    // Installed before any session exists, so each Add registers its property as an owner.
    FCollComports.FSNotifyUpdateEvent = [this](TCollectComPorts& c, TOnCollectEventComPort e, int pos) {
        onCollectionChanged(c, e, pos);
    };
    // The first set stands for the ports before the stored settings are
    // known; replacing it writes every port's settings back.
    const int stored = options_.countCollectPorts;
    SetCountCollectPorts(6);
    SetCountCollectPorts(stored);
    // The timer runs only when a main thread is given, and it repeats.
    if (options_.mainThread)
        timer_ = options_.mainThread->startTimer(options_.timerInterval, [this] { TimerTick(); }, true);
}

TMRSS::~TMRSS() {
    // The timer stops first, so no TimerTick runs over sessions being destroyed.
    if (options_.mainThread) options_.mainThread->stopTimer(timer_);
    destroySessions();
    // Here the sessions go before their properties, the reverse of SetCountCollectPorts.
    FCollComports.FSNotifyUpdateEvent = nullptr;
    FCollComports.Clear();
}

void TMRSS::destroySessions() {
    // Every line stops listening to its owner first, so no line waits for
    // another's shutdown; then they end one by one.
    for (auto& rs : FPorts) {
        rs->Owner().close();
        // The transport is asked to drop an exchange in progress, so the shutdown does not wait
        // for its time-outs.
        if (rs->FCommTeral) rs->FCommTeral->cancel();
    }
    FPorts.clear();
}

// The collection itself tells the outside listener afterwards.
void TMRSS::onCollectionChanged(TCollectComPorts& collect, TOnCollectEventComPort event, int pos) {
    TComPortProperty* property = collect.GetItem(pos);
    if (property && property->Session()) {
        if (event == TOnCollectEventComPort::evInsert) property->Session()->AddOwner(property);
        if (event == TOnCollectEventComPort::evDelete) property->Session()->RemoveOwner(property);
    }
}

void TMRSS::SetCountCollectPorts(int n) {
    // At least six ports always exist: asking for 4 still gives COM1 to COM6.
    if (n < 6) n = 6;
    // The properties go while their sessions still live: each writes its
    // port's settings back.
    FCollComports.Clear();
    destroySessions();
    FCountCollectPorts = n;
    for (int i = 0; i < n; ++i) createSession(i + 1);
}

TComPortProperty* TMRSS::AddPort(int Number) {
    // 128 and above would silently become COM1 in the session.
    if (Number < 1 || Number > 127) return nullptr;
    // A port that already has a session returns its property rather than getting a second session.
    if (TComPortProperty* existing = FCollComports.GetComPortProperty(Number)) return existing;
    TRebuildRss& rs = createSession(Number);
    return FCollComports.Find(rs);
}

TRebuildRss& TMRSS::createSession(int comPort) {
    RebuildRssOptions o;
    o.session.store = store_;
    o.session.mainThread = options_.mainThread;
    // Without a factory in the options, every session gets makeTeralTransport.
    if (options_.makeTransport)
        o.session.makeTransport = options_.makeTransport;
    else
        o.session.makeTransport = [](protocol::TRSSession& s, protocol::TObmenType type) {
            return makeTeralTransport(s, type);
        };
    // All sessions take their command numbers from this one counter, so the numbers never repeat
    // across ports within a cycle.
    o.generation = &generation_;
    o.language = options_.language;
    o.now = options_.now;
    o.drawKey = options_.drawKey;
    FPorts.push_back(std::make_unique<TRebuildRss>(std::move(o)));
    TRebuildRss& rs = *FPorts.back();
    rs.setComport(comPort);
    // New sessions start idle.
    rs.setWork(false);
    // Callbacks are bound before Add, so they are in place before the property registers as owner.
    bindEvents(rs);
    FCollComports.Add(rs);
    return rs;
}

void TMRSS::bindEvents(TRebuildRss& rs) {
    // Callbacks report only the low byte of the port number.
    auto port = [](TRebuildRss& s) { return static_cast<std::uint8_t>(s.getComport() & 0xFF); };
    rs.FMNewDevice = [this, port](TRebuildRss& s, std::uint8_t Addr) {
        if (!OnMNewDevice) return;
        // Type and version are asked only while the session is still in the collection; otherwise
        // they are reported as -1 and 0.
        const bool known = FCollComports.Find(s) != nullptr;
        OnMNewDevice(s, port(s), Addr, known ? s.GetDeviceTypes(Addr) : -1, known ? s.GetDeviceVersions(Addr) : 0,
                     kSenderDevice, nullptr, TimePoint{});
    };
    rs.FMLostDevice = [this, port](TRebuildRss& s, std::uint8_t Addr) {
        if (OnMLostDevice) OnMLostDevice(s, port(s), Addr, kSenderDevice, nullptr, TimePoint{});
    };
    rs.FMFalseDevice = [this, port](TRebuildRss& s, std::uint8_t Addr) {
        if (OnMFalseDevice) OnMFalseDevice(s, port(s), Addr);
    };
    rs.FMAnswerStatistic = [this, port](TRebuildRss& s, const std::vector<int>& zones, int size) {
        if (OnMStatisticEvent) OnMStatisticEvent(s, port(s), zones, size);
    };
    rs.FMNewEventProc = [this](TRebuildRss& s, const common::TStringBytes& event) { onDeviceEvent(s, event); };
    rs.FMResultADevice = [this, port](TRebuildRss& s, const common::TStringBytes& e, std::uint8_t n,
                                      std::uint8_t shl, int type, const void* data, int ldata) {
        if (OnMNewADC) OnMNewADC(s, port(s), e, n, shl, type, data, ldata);
    };
    rs.FMDetectTypeShlA = [this, port](TRebuildRss& s, std::uint8_t a, std::uint8_t shl, int t, int te) {
        if (OnMNewTypeEventADC) OnMNewTypeEventADC(s, port(s), a, shl, t, te);
    };
    rs.FMRSAnswerAsyncCommand = [this, port](TRebuildRss& s, const protocol::TLoopMessage& record) {
        if (OnMAsynchAnswer) OnMAsynchAnswer(s, port(s), record.Handle, record.Fast, 0, record.FullAddress, record);
    };
    rs.FMRSDeviceBadLoopProc = [this](TRebuildRss& s, std::uint8_t a, std::uint8_t loop) {
        if (OnMRSDeviceBadLoopProc) OnMRSDeviceBadLoopProc(s, a, loop);
    };
    rs.OnProgressSearchDevice = [this](std::int64_t address, int type, int version, int state, int position) {
        if (!OnMProgressSearchDevice) return;
        // The port number sits in bits 24 to 31 of the address, so 0x03000012 belongs to port 3.
        const int comPort = static_cast<int>((address >> 24) & 0xFF);
        TComPortProperty* p = FCollComports.GetComPortProperty(comPort);
        if (p && p->Session()) OnMProgressSearchDevice(p->Session(), address, type, version, state, position);
    };
    rs.OnReadCodeCards = [this](int address, const std::vector<std::uint8_t>& codes, std::int64_t id) {
        if (OnReadCodeCards) OnReadCodeCards(address, codes, id);
    };
    // rs is captured by reference, so this handler always reports the session it was bound to.
    rs.OnPortState = [this, &rs, port](bool failed, const std::string& path, const std::string& error) {
        if (OnMPortState) OnMPortState(rs, port(rs), failed, path, error);
    };
}

void TMRSS::onDeviceEvent(TRebuildRss& rs, const common::TStringBytes& eventBytes) {
    const std::vector<std::uint8_t> e = eventBytes.AsBytes();
    // Events shorter than 5 bytes never reach the listener.
    if (e.size() < 5) return;
    TimePoint stamp = now();
    // Byte 2 holds the answer kind, byte 3 the event code and byte 0 the device address used for
    // AssignTime.
    const std::uint8_t kind = e[2];
    const std::uint8_t code = e[3];
    if (kind == kKindDirect || kind == kKindStamped) {
        if (code == kEventAccess || code == kEventAccessCode) {
            // A stamped access event needs at least 15 bytes and a direct one at least 22 before
            // its own time replaces the receive time. An invalid date keeps the receive time.
            const bool carriesTime = (kind == kKindStamped && e.size() >= 15) || (kind == kKindDirect && e.size() >= 22);
            if (carriesTime) stamp = accessEventTime(e).value_or(stamp);
            relayAccessEvent(rs, eventBytes);
        } else if (kind == kKindStamped && e.size() > 11) {
            const std::size_t at = e.size() - 7;
            protocol::EventDateTime carried;
            carried.Hour = e[at];
            carried.Min = e[at + 1];
            carried.Sec = e[at + 2];
            carried.Day = e[at + 3];
            carried.Month = e[at + 4];
            carried.Year = e[at + 5];
            stamp = protocol::CheckCorrectDateTime(carried, stamp);
        }
        // The device asks for the time.
        if (code == protocol::kEventClockRequest) rs.AssignTime(e[0]);
    }
    // Every event of 5 bytes or more reaches the listener, including those relayed to other ports.
    if (OnMNewEvent) OnMNewEvent(rs, static_cast<std::uint8_t>(rs.getComport() & 0xFF), stamp, eventBytes,
                                 kSenderDevice, nullptr);
}

void TMRSS::relayAccessEvent(TRebuildRss& source, const common::TStringBytes& event) {
    for (const auto& target : FPorts) {
        if (target.get() == &source) continue;
        TComPortProperty* property = FCollComports.Find(*target);
        // Targets without an active property, or with translation off, are skipped.
        if (!property || !property->Active() || target->getNoTranslateWalk()) continue;
        const int mode = target->getLoopInterface();
        if (mode != kLoopModeStandard && mode != kLoopModeConsole) continue;
        const common::TStringBytes frame = source.MakeTranslatedEvent(event);
        if (frame.length() == 0) continue;
        if (mode == kLoopModeStandard) {
            // The target's loop reads and writes its lost set meanwhile.
            target->RunInLoop([t = target.get(), frame] { t->BroadcastTranslatedEvent(frame); });
        } else {
            // Console-mode targets get the frame sent straight away with 0.
            target->SendTranslatedEventToPKU(frame, 0);
        }
    }
}

void TMRSS::TimerTick() {
    OldProcGoodSpeed = ProcGoodSpeed;
    // The totals restart every tick, so each holds this tick's sum over working standard-mode
    // ports only.
    TotalSpeedLoop = TotalSpeedBadLoop = TotalStatCommand = TotalStatSes = TotalStatBadCom = 0;
    TotalCancelComm = TotalBadSes = TotalDoubleStat = TotalStatReInit = 0;
    for (const auto& rs : FPorts) {
        if (!rs->getWork()) continue;
        if (rs->getLoopInterface() == kLoopModeStandard) {
            rs->RefreshSpeed();
            TotalSpeedLoop += rs->SpeedLoop;
            TotalSpeedBadLoop += rs->BadSpeedLoop;
            const auto& c = rs->Counters();
            TotalStatCommand += c.commands.load(std::memory_order_relaxed);
            TotalStatSes += rs->OldStat;
            TotalStatBadCom += c.badCommands.load(std::memory_order_relaxed);
            TotalCancelComm += c.cancelledCommands.load(std::memory_order_relaxed);
            TotalBadSes += c.badPolls.load(std::memory_order_relaxed);
            TotalDoubleStat += c.doubleBadPolls.load(std::memory_order_relaxed);
            TotalStatReInit += c.reopens.load(std::memory_order_relaxed);
        }
        // Every working port gets the refresh call, whatever its loop mode.
        if (FChangeTimeRefresh) FChangeTimeRefresh(*rs);
    }
    if (const auto percent = goodPollPercent(TotalSpeedLoop, TotalSpeedBadLoop)) ProcGoodSpeed = *percent;
    if (speedChangeWorthTelling(OldProcGoodSpeed, ProcGoodSpeed) && FChangeSpeedLoops) FChangeSpeedLoops(*this);

    const std::int64_t step = options_.timerInterval.count();
    for (int i = 0; i < FCollComports.Count(); ++i) {
        TComPortProperty* property = FCollComports.GetItem(i);
        TRebuildRss* rs = property->Session();
        property->NowTimeCodeSession += step;
        // With a 1000 ms interval and MinTimeRecodeSession at 5, the limit is 300000 ms, so
        // renewal comes every 300 ticks. A value of 0 makes it come every tick.
        if (property->NowTimeCodeSession < std::int64_t{property->MinTimeRecodeSession()} * 60000) continue;
        // The count restarts even when the port has no session or is not in standard mode.
        property->NowTimeCodeSession = 0;
        if (!rs) continue;
        if (property->LoopInterface() == TLoopInterface::loopStandart) {
            // The device table and the lost set these read are the polling
            // thread's: the work is done there, between two polls.
            const bool keys = property->CodeSession();
            // The key choice is captured now. Inside the loop, AssignTime(0) runs first, then a
            // key goes to each address from 1 to 127.
            rs->RunInLoop([rs, keys] {
                rs->AssignTime(0);
                if (keys)
                    for (int a = 1; a <= 127; ++a) rs->AssignCryptKey(static_cast<std::uint8_t>(a));
            });
        }
        // Consoles renew their own keys and clocks when their set-up runs
        // again; no console is tracked by the session yet.
    }
}

}  // namespace ports
