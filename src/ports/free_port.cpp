/*
 * Gives raw access to a serial port and answers queued requests one at a time on a worker thread.
 * SendCmd numbers each request and queues it under CS. The worker pops requests in order and
 * exchanges each one under portMutex_: it purges the port, writes the command, reads up to 255
 * bytes and checks the error counters. It then posts the result to the main thread, where it runs
 * only while alive_ is true. Start, Stop and the Assign calls share portMutex_ with the exchange.
 * Wherever both locks are held, portMutex_ is taken before CS. The port_ calls report failure with
 * a nonzero result, which is why their results are negated.
 */
#include "ports/free_port.h"

#include <array>
#include <chrono>
#include <exception>

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"

namespace ports {

namespace {

// Aborts pending transfers and clears both buffers, so nothing from an earlier exchange or opening
// remains.
constexpr std::uint32_t kPurgeAll =
    platform::PURGE_TXABORT | platform::PURGE_RXABORT | platform::PURGE_TXCLEAR | platform::PURGE_RXCLEAR;
// The worker looks at its queue at least this often.
constexpr auto kWorkerIdle = std::chrono::milliseconds(10);
// The buffer sizes asked for at opening.
constexpr std::uint32_t kQueueSize = 256;

// 2147483647 marks an override field as not set.
bool isSet(std::int32_t v) noexcept { return v != kFreePortNotSet; }

}  // namespace

void ApplyLocDCB(platform::DCB& dcb, const TzDCB& loc) noexcept {
    // Zeroing before the OR makes loc.Flags replace the flags. With port flags 0x11 and loc.Flags
    // 0x4 the result is 0x15, or 0x4 when OnlyMyFlags is set. With OnlyMyFlags set and Flags
    // unset, the result is 0.
    if (loc.OnlyMyFlags) dcb.Flags = 0;
    if (isSet(loc.BaudRate)) dcb.BaudRate = static_cast<std::uint32_t>(loc.BaudRate);
    if (isSet(loc.Flags)) dcb.Flags |= static_cast<std::uint32_t>(loc.Flags);
    if (isSet(loc.XonLim)) dcb.XonLim = static_cast<std::uint16_t>(loc.XonLim);
    if (isSet(loc.XoffLim)) dcb.XoffLim = static_cast<std::uint16_t>(loc.XoffLim);
    if (isSet(loc.ByteSize)) dcb.ByteSize = static_cast<std::uint8_t>(loc.ByteSize);
    if (isSet(loc.Parity)) dcb.Parity = static_cast<std::uint8_t>(loc.Parity);
    if (isSet(loc.StopBits)) dcb.StopBits = static_cast<std::uint8_t>(loc.StopBits);
    // Characters use their own b-flags because 0 is a valid character and cannot mark "not set".
    if (loc.bXonChar) dcb.XonChar = loc.fXonChar;
    if (loc.bXoffChar) dcb.XoffChar = loc.fXoffChar;
    if (loc.bErrorChar) dcb.ErrorChar = loc.fErrorChar;
    if (loc.bEofChar) dcb.EofChar = loc.fEofChar;
    if (loc.bEvtChar) dcb.EvtChar = loc.fEvtChar;
}

void ApplyLocTimeouts(platform::COMMTIMEOUTS& t, const TzTimeouts& loc) noexcept {
    if (isSet(loc.ReadIntervalTimeout)) t.ReadIntervalTimeout = static_cast<std::uint32_t>(loc.ReadIntervalTimeout);
    if (isSet(loc.ReadTotalTimeoutMultiplier))
        t.ReadTotalTimeoutMultiplier = static_cast<std::uint32_t>(loc.ReadTotalTimeoutMultiplier);
    if (isSet(loc.ReadTotalTimeoutConstant))
        t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(loc.ReadTotalTimeoutConstant);
    if (isSet(loc.WriteTotalTimeoutMultiplier))
        t.WriteTotalTimeoutMultiplier = static_cast<std::uint32_t>(loc.WriteTotalTimeoutMultiplier);
    if (isSet(loc.WriteTotalTimeoutConstant))
        t.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(loc.WriteTotalTimeoutConstant);
}

// Since GlobUID starts at 0, the first request gets 1. After 20000000 comes 0, then 1, 2, and so
// on.
std::uint32_t NextFreePortUID(std::uint32_t last) noexcept { return last >= kFreePortMaxUID ? 0 : last + 1; }

std::string FreePortDeviceName(int comPort) {
    // 9 gives "COM9" and 12 gives "\\.\COM12".
    if (comPort < 10) return "COM" + std::to_string(comPort);
    return "\\\\.\\COM" + std::to_string(comPort);
}

TzFreePort::TzFreePort(int comPort, platform::IMainThread& mainThread, platform::SettingsStore* store)
    : main_(mainThread), store_(store), fComPort(comPort) {}

TzFreePort::~TzFreePort() {
    // Nothing posted from now on reaches the callback, and the worker is
    // out of any read before the port goes.
    alive_->store(false);
    // request_stop also wakes the worker's wait_for, because that wait takes the stop token.
    worker_.request_stop();
    port_.cancel();
    if (worker_.joinable()) worker_.join();
    std::lock_guard pl(portMutex_);
    closeLocked();
}

void TzFreePort::cancelExchange() { port_.cancel(); }

void TzFreePort::closeLocked() {
    if (!port_.isOpen()) return;
    port_.purge(kPurgeAll);
    port_.close();
}

bool TzFreePort::Start() {
    // Cancelling before taking portMutex_ makes a read in progress return and release the lock;
    // otherwise Start would wait out that read's time-outs.
    cancelExchange();
    std::lock_guard pl(portMutex_);
    closeLocked();
    // Cleared only after the close, so exchanges on the new opening are not cancelled.
    port_.resetCancel();

    if (!store_) {
        // The default store is made once and reused by later Starts.
        if (!ownStore_) ownStore_ = std::make_unique<platform::SettingsStore>();
        store_ = ownStore_.get();
    }
    TzDCB locDCB;
    TzTimeouts locTimeouts;
    int comPort;
    {
        // The overrides and the port number are copied under CS, so a concurrent setter cannot
        // change them partway through the opening.
        std::lock_guard lock(CS);
        locDCB = locDCB_;
        locTimeouts = locTimeouts_;
        comPort = fComPort;
    }

    // Every failing step records its code and closes the port, so a failed Start always leaves it
    // closed.
    auto fail = [&](std::uint32_t code) {
        lastOpenError_ = code;
        closeLocked();
        return false;
    };
    std::string path;
    try {
        // A throw while mapping the COM name counts as an open failure (128).
        path = platform::serialDevicePath(*store_, FreePortDeviceName(comPort));
    } catch (const std::exception&) {
        return fail(kFreePortOpenFailed);
    }
    if (port_.open(path)) return fail(kFreePortOpenFailed);
    platform::DCB dcb;
    if (port_.getState(dcb)) return fail(kFreePortGetStateFailed);
    // Parity errors must not drop bytes of a raw exchange; a line error
    // stops the exchange instead of passing bad bytes on.
    dcb.Flags &= 0xFFFFu & ~platform::DCB::fParity;
    dcb.Flags |= platform::DCB::fAbortOnError;
    // The override is applied after the forced bits, so an override with OnlyMyFlags can undo
    // them.
    ApplyLocDCB(dcb, locDCB);
    if (port_.setState(dcb)) return fail(kFreePortSetStateFailed);
    if (port_.setupComm(kQueueSize, kQueueSize)) return fail(kFreePortSetupFailed);
    platform::COMMTIMEOUTS t;
    if (port_.getTimeouts(t)) return fail(kFreePortGetTimeoutsFailed);
    ApplyLocTimeouts(t, locTimeouts);
    if (port_.setTimeouts(t)) return fail(kFreePortSetTimeoutsFailed);
    // The event mask (byte received, line error) has no counterpart here:
    // reads wait on poll() and line errors come from the error counters.
    lastOpenError_ = kFreePortOk;

    // Only the first successful Start creates the worker. The same thread then serves every later
    // opening, and requests queued while the port is closed are still exchanged.
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

bool TzFreePort::Stop() {
    cancelExchange();
    std::lock_guard pl(portMutex_);
    closeLocked();
    port_.resetCancel();
    return true;
}

bool TzFreePort::IsOpen() const {
    std::lock_guard pl(portMutex_);
    return port_.isOpen();
}

std::uint32_t TzFreePort::LastOpenError() const {
    std::lock_guard pl(portMutex_);
    return lastOpenError_;
}

bool TzFreePort::SendCmd(const common::TStringBytes& Cmd, int DevAddr) {
    if (Cmd.length() == 0) return false;
    {
        std::lock_guard lock(CS);
        // A refused request uses up no number.
        if (RequestList.size() >= kFreePortQueueLimit) return false;
        // The number is assigned under the same lock as the push, so queue order and number order
        // always agree.
        GlobUID = NextFreePortUID(GlobUID);
        RequestList.push_back(TzReq{Cmd, GlobUID, DevAddr});
    }
    queued_.notify_one();
    return true;
}

std::uint32_t TzFreePort::LastUID() const {
    std::lock_guard lock(CS);
    return GlobUID;
}

void TzFreePort::SetOnAsyncAnswerProc(TAsyncAnswer proc) {
    std::lock_guard lock(CS);
    fAsyncAnswerProc = std::move(proc);
}

int TzFreePort::ComPort() const {
    std::lock_guard lock(CS);
    return fComPort;
}

void TzFreePort::SetComPort(int comPort) {
    std::lock_guard lock(CS);
    fComPort = comPort;
}

TzDCB TzFreePort::LocDCB() const {
    std::lock_guard lock(CS);
    return locDCB_;
}

TzTimeouts TzFreePort::LocTimeouts() const {
    std::lock_guard lock(CS);
    return locTimeouts_;
}

void TzFreePort::SetLocDCB(const TzDCB& loc) {
    std::lock_guard lock(CS);
    locDCB_ = loc;
}

void TzFreePort::SetLocTimeouts(const TzTimeouts& loc) {
    std::lock_guard lock(CS);
    locTimeouts_ = loc;
}

bool TzFreePort::AssignDCB(const TzDCB& loc) {
    std::lock_guard pl(portMutex_);
    // The override is stored before any port step, so if getState or setState fails it is still
    // kept for the next Start.
    if (!port_.isOpen()) return false;
    SetLocDCB(loc);
    platform::DCB dcb;
    if (port_.getState(dcb)) return false;
    ApplyLocDCB(dcb, loc);
    return !port_.setState(dcb);
}

bool TzFreePort::AssignCommTimeouts(const TzTimeouts& loc) {
    std::lock_guard pl(portMutex_);
    if (!port_.isOpen()) return false;
    SetLocTimeouts(loc);
    platform::COMMTIMEOUTS t;
    if (port_.getTimeouts(t)) return false;
    ApplyLocTimeouts(t, loc);
    return !port_.setTimeouts(t);
}

// The override is read under CS and released before the overload takes portMutex_.
bool TzFreePort::AssignCommTimeouts() { return AssignCommTimeouts(LocTimeouts()); }

bool TzFreePort::GetDCB(platform::DCB& dcb) {
    std::lock_guard pl(portMutex_);
    return port_.isOpen() && !port_.getState(dcb);
}

bool TzFreePort::GetTimeouts(platform::COMMTIMEOUTS& t) {
    std::lock_guard pl(portMutex_);
    return port_.isOpen() && !port_.getTimeouts(t);
}

void TzFreePort::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            for (;;) {
                TzReq req;
                {
                    std::lock_guard lock(CS);
                    // Each request is popped under CS but exchanged without it, so SendCmd and the
                    // setters never wait for serial I/O. The queue is drained fully before the
                    // thread waits.
                    if (RequestList.empty()) break;
                    req = std::move(RequestList.front());
                    RequestList.pop_front();
                }
                // A request popped just as the stop arrives is dropped unanswered.
                if (stop.stop_requested()) return;
                exchange(req);
            }
            std::unique_lock lock(CS);
            // Wakes on a new request, on stop, or after 10 ms at the latest.
            queued_.wait_for(lock, stop, kWorkerIdle, [this] { return !RequestList.empty(); });
        } catch (...) {
            // A failed allocation is all that can throw here; the request
            // is lost, the worker goes on.
        }
    }
}

void TzFreePort::exchange(const TzReq& req) {
    if (req.Cmd.length() == 0) return;
    std::uint32_t ErrorCode = 0;
    // Zero-filled. The read is limited to 255 bytes, so the last byte is never written.
    std::array<std::uint8_t, kFreePortMaxAnswer + 1> in{};
    std::size_t got = 0;
    {
        std::lock_guard pl(portMutex_);
        // Purging first makes the answer contain only bytes that arrived after this request.
        port_.purge(kPurgeAll);
        std::size_t written = 0;
        // The write's result and count are not checked; the outcome is judged only by what is read
        // and by the error counters.
        port_.write(req.Cmd.bytes(), written);
        port_.read({in.data(), kFreePortMaxAnswer}, got);
        std::uint32_t errors = 0;
        platform::COMSTAT stat;
        // A failed query comes first, then line errors, then silence. Bytes that arrive with a
        // line error are reported as that error and dropped.
        if (port_.clearError(errors, &stat)) {
            ErrorCode = kFreePortErrorQueryFailed;
        } else if (errors != 0) {
            ErrorCode = errors;
        } else if (got == 0) {
            ErrorCode = kFreePortSilence;
        }
    }
    common::TStringBytes ResultArray = common::TStringBytes::of({});
    // Only a clean exchange carries bytes; every error code comes with an empty answer.
    if (ErrorCode == 0) ResultArray = common::TStringBytes(std::span<const std::uint8_t>(in.data(), got));

    TAsyncAnswer proc;
    int comPort;
    {
        std::lock_guard lock(CS);
        // The callback and port number are taken at delivery time, so a SetComPort made during the
        // exchange changes the reported port.
        proc = fAsyncAnswerProc;
        comPort = fComPort;
    }
    if (!proc) return;
    // The shared flag is captured by value, so it outlives the port. It is checked on the main
    // thread, where the destructor clears it, so no answer runs after destruction starts.
    main_.post([alive = alive_, proc = std::move(proc), comPort, uid = req.UID, answer = std::move(ResultArray),
                ErrorCode] {
        if (alive->load()) proc(comPort, uid, answer, ErrorCode);
    });
}

}  // namespace ports
