#pragma once
// TzFreePort: raw access to a serial line that no Teral session owns.
//
// A request's bytes go out unchanged and whatever comes back before the
// port's read time-outs end is the answer. Requests are queued (SendCmd)
// and exchanged one at a time, in order, by the port's worker thread; each
// answer reaches the answer callback with the request's number (UID), on
// the main thread: the worker posts it there and never calls back itself.
//
// Error codes (the callback's ErrCode, and the result of opening):
//   0           success
//   1, 2        reading / setting the serial parameters failed
//   4           setting the buffer sizes failed
//   8, 16       reading / setting the time-outs failed
//   32, 64      the event mask (no such step on this platform: never given)
//   128         the port could not be opened
//   512         no byte came back
//   4294967295  the line's error state could not be queried (a closed port)
//   other       the line error bits (CE_*) of the exchange
//
// Overrides: TzDCB and TzTimeouts name the fields to change; a field left
// at kFreePortNotSet (2147483647) keeps the port's value. They apply at
// every opening and, through AssignDCB/AssignCommTimeouts, to the open
// port at once.
//
// Threads: every public call comes from the main thread; the destructor
// too (it stops the worker, cancelling a read in progress, and joins it;
// answers posted but not yet run are dropped then). Configuration calls
// wait for an exchange in progress, which the port's time-outs bound; with
// read time-outs that never end, Stop() first (Stop and Start cancel the
// exchange in progress).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/string_bytes.h"
#include "platform/main_thread.h"
#include "platform/serial_port.h"

namespace platform {
class SettingsStore;
}

namespace ports {

inline constexpr std::int32_t kFreePortNotSet = 2147483647;

inline constexpr std::uint32_t kFreePortOk = 0;
inline constexpr std::uint32_t kFreePortGetStateFailed = 1;
inline constexpr std::uint32_t kFreePortSetStateFailed = 2;
inline constexpr std::uint32_t kFreePortSetupFailed = 4;
inline constexpr std::uint32_t kFreePortGetTimeoutsFailed = 8;
inline constexpr std::uint32_t kFreePortSetTimeoutsFailed = 16;
inline constexpr std::uint32_t kFreePortOpenFailed = 128;
inline constexpr std::uint32_t kFreePortSilence = 512;
inline constexpr std::uint32_t kFreePortErrorQueryFailed = 4294967295u;

// Requests after this many are refused until the worker catches up.
inline constexpr std::size_t kFreePortQueueLimit = 4096;
// Request numbers run 1 .. 20 000 000, then 0, 1, ...
inline constexpr std::uint32_t kFreePortMaxUID = 20000000;
// The most one exchange reads.
inline constexpr std::size_t kFreePortMaxAnswer = 255;

// One queued raw exchange of a free port: the bytes to send as they are,
// the number its answer is delivered with, and the device address the
// caller named (kept with the request; the exchange does not read it).
// SendCmd makes it on the main thread; the worker takes it from the queue.
struct TzReq {
    common::TStringBytes Cmd = common::TStringBytes::of({});
    std::uint32_t UID = 0;
    int DevAddr = 0;
};

// Override of the serial parameters.
struct TzDCB {
    char fXonChar = 0, fXoffChar = 0, fErrorChar = 0, fEofChar = 0, fEvtChar = 0;
    std::int32_t BaudRate = kFreePortNotSet;
    std::int32_t Flags = kFreePortNotSet;
    std::int32_t wReserved = kFreePortNotSet;  // carried, never applied
    std::int32_t XonLim = kFreePortNotSet;
    std::int32_t XoffLim = kFreePortNotSet;
    std::int32_t ByteSize = kFreePortNotSet;
    std::int32_t Parity = kFreePortNotSet;
    std::int32_t StopBits = kFreePortNotSet;
    bool bXonChar = false, bXoffChar = false, bErrorChar = false, bEofChar = false, bEvtChar = false;
    // Flags replace the port's flags (0 when Flags is not set) instead of
    // being added to them.
    bool OnlyMyFlags = false;

    void Clear() { *this = TzDCB{}; }
    // Setting a character marks it set.
    void SetXonChar(char c) { fXonChar = c, bXonChar = true; }
    void SetXoffChar(char c) { fXoffChar = c, bXoffChar = true; }
    void SetErrorChar(char c) { fErrorChar = c, bErrorChar = true; }
    void SetEofChar(char c) { fEofChar = c, bEofChar = true; }
    void SetEvtChar(char c) { fEvtChar = c, bEvtChar = true; }
    bool operator==(const TzDCB&) const = default;
};

// Override of the time-outs (ms, with the platform's meaning).
struct TzTimeouts {
    std::int32_t ReadIntervalTimeout = kFreePortNotSet;
    std::int32_t ReadTotalTimeoutMultiplier = kFreePortNotSet;
    std::int32_t ReadTotalTimeoutConstant = kFreePortNotSet;
    std::int32_t WriteTotalTimeoutMultiplier = kFreePortNotSet;
    std::int32_t WriteTotalTimeoutConstant = kFreePortNotSet;

    void Clear() { *this = TzTimeouts{}; }
    bool operator==(const TzTimeouts&) const = default;
};

// Applies an override to the port's parameters / time-outs in place.
void ApplyLocDCB(platform::DCB& dcb, const TzDCB& loc) noexcept;
void ApplyLocTimeouts(platform::COMMTIMEOUTS& t, const TzTimeouts& loc) noexcept;

// The number after `last`: 1 .. 20 000 000, then 0 again.
std::uint32_t NextFreePortUID(std::uint32_t last) noexcept;

// "COM3" below 10, "\\.\COM12" from 10 on.
std::string FreePortDeviceName(int comPort);

using TAsyncAnswer =
    std::function<void(int ComPort, std::uint32_t UID, const common::TStringBytes& Answer, std::uint32_t ErrCode)>;

class TzFreePort {
public:
    // `mainThread` runs the answer callbacks and must outlive the port.
    // `store` maps COM names to devices; null = the default store.
    TzFreePort(int comPort, platform::IMainThread& mainThread, platform::SettingsStore* store = nullptr);
    ~TzFreePort();
    TzFreePort(const TzFreePort&) = delete;
    TzFreePort& operator=(const TzFreePort&) = delete;

    // Closes the port if open, opens and configures it; false on an error
    // code other than 0 (LastOpenError() tells which; the port is left
    // closed). Starts the worker the first time.
    bool Start();
    // Cancels an exchange in progress and closes the port; true when closed.
    bool Stop();
    bool IsOpen() const;
    std::uint32_t LastOpenError() const;

    // Queues a request (TStringBytes holds at most 255 bytes: one output
    // buffer); false for an empty Cmd or a full queue.
    bool SendCmd(const common::TStringBytes& Cmd, int DevAddr);
    // The number of the last queued request.
    std::uint32_t LastUID() const;

    void SetOnAsyncAnswerProc(TAsyncAnswer proc);
    int ComPort() const;
    void SetComPort(int comPort);

    // The overrides applied at the next opening.
    TzDCB LocDCB() const;
    TzTimeouts LocTimeouts() const;
    void SetLocDCB(const TzDCB& loc);
    void SetLocTimeouts(const TzTimeouts& loc);

    // Replace the override and apply it to the open port: its values are
    // read, the override applied, written back. False when the port is not
    // open or a step failed; the override stays for the next opening.
    bool AssignDCB(const TzDCB& loc);
    bool AssignCommTimeouts(const TzTimeouts& loc);
    // Applies the current time-out override to the open port again.
    bool AssignCommTimeouts();

    // The open port's parameters / time-outs; false when it is not open.
    bool GetDCB(platform::DCB& dcb);
    bool GetTimeouts(platform::COMMTIMEOUTS& t);

private:
    void run(std::stop_token stop);
    void exchange(const TzReq& req);
    void closeLocked();
    void cancelExchange();

    platform::IMainThread& main_;
    platform::SettingsStore* store_;
    std::unique_ptr<platform::SettingsStore> ownStore_;

    // CS: the queue, the counter, the overrides, the callback, the number.
    mutable std::mutex CS;
    std::condition_variable_any queued_;
    std::deque<TzReq> RequestList;
    std::uint32_t GlobUID = 0;
    TzDCB locDCB_;
    TzTimeouts locTimeouts_;
    TAsyncAnswer fAsyncAnswerProc;
    int fComPort = 1;

    // The port: the worker's exchange and the main thread's configuration
    // take turns on it.
    mutable std::mutex portMutex_;
    platform::SerialPort port_;
    std::uint32_t lastOpenError_ = 0;

    // Posted answers run only while this is true (cleared by the
    // destructor, on the main thread, before anything is freed).
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::jthread worker_;
};

}  // namespace ports
