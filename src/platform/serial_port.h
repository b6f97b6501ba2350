#pragma once
// A serial line opened the way the line exchange expects a Windows COM port
// to behave: the device control block and the time-out record keep their
// Windows layouts and meanings, the read and write time-outs follow the
// Windows rules to the millisecond, and RTS/DTR are switched one call at a
// time so the exchange controls the RS-485 direction itself.
//
// Contract of the operations (each returns an error_code, empty on success;
// lastError() keeps the result of the most recent operation):
//   open()      O_NOCTTY|O_NONBLOCK, must be a character device, TIOCEXCL and
//               an exclusive flock: a line is never shared by two processes
//               (a second opener gets EBUSY). The port starts raw, 9600 8N1.
//   setState()  applies the DCB to termios (any baud rate through BOTHER) and
//               keeps it as given, so getState() reads back exactly what was
//               set, whatever the driver rounded.
//   escape()    SETRTS/CLRRTS/SETDTR/CLRDTR with TIOCMBIS/TIOCMBIC. A device
//               without modem lines (a pty, some adapters) refuses them: that
//               is logged once and reported as success, not as a fault.
//   purge()     tcflush of the sides the PURGE_* flags name.
//   read()      returns what arrived when the time-outs end; fewer bytes than
//               asked is not an error (as on Windows). Errors: cancelled
//               (std::errc::operation_canceled), deviceNotConnected.
//   write()     writes all bytes or stops at the write time-out with the
//               count written. EIO/ENXIO/ENODEV give deviceNotConnected: the
//               adapter was unplugged or the peer of a pty went away.
//   clearError() error flags from the TIOCGICOUNT counters since the last
//               call (a device without counters reports none), and the queue
//               sizes.
//   cancel()    wakes a waiting read or write at once, and makes every later
//               wait return at once, until resetCancel(). Thread-safe: this
//               is how a stopping session gets its polling thread out of a
//               read on a silent line.
//   setKernelRs485() hands the RS-485 direction to the kernel's driver
//               (TIOCSRS485: RTS on while sending, off the line tail after
//               the last bit). A device whose driver has no RS-485 mode (a pty,
//               most USB adapters) answers ENOTTY, EINVAL or ENOIOCTLCMD:
//               that is logged once per device path and reported as
//               std::errc::not_supported, and the exchange keeps switching
//               RTS itself. What the device had before is put back when the
//               port closes, so the mode never outlives the line's setting.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// The Windows _DCB, field by field (28 bytes). The bit fields of the third
// DWORD are kept in `Flags` with the masks below.
struct DCB {
    std::uint32_t DCBlength = 28;
    std::uint32_t BaudRate = 9600;
    std::uint32_t Flags = 0;
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;    // NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4
    std::uint8_t StopBits = 0;  // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;

    static constexpr std::uint32_t fBinary = 1u << 0;
    static constexpr std::uint32_t fParity = 1u << 1;
    static constexpr std::uint32_t fOutxCtsFlow = 1u << 2;
    static constexpr std::uint32_t fOutxDsrFlow = 1u << 3;
    static constexpr unsigned fDtrControlShift = 4;  // 2 bits: 0 disable, 1 enable, 2 handshake
    static constexpr std::uint32_t fDsrSensitivity = 1u << 6;
    static constexpr std::uint32_t fTXContinueOnXoff = 1u << 7;
    static constexpr std::uint32_t fOutX = 1u << 8;
    static constexpr std::uint32_t fInX = 1u << 9;
    static constexpr std::uint32_t fErrorChar = 1u << 10;
    static constexpr std::uint32_t fNull = 1u << 11;
    static constexpr unsigned fRtsControlShift = 12;  // 2 bits: 0 disable, 1 enable, 2 handshake, 3 toggle
    static constexpr std::uint32_t fAbortOnError = 1u << 14;

    unsigned dtrControl() const noexcept { return (Flags >> fDtrControlShift) & 3u; }
    unsigned rtsControl() const noexcept { return (Flags >> fRtsControlShift) & 3u; }

    bool operator==(const DCB&) const = default;
};

// The line's default block: 9600 baud, binary mode only (no flow control,
// no abort on error), XON limit 2048, XOFF limit 512, 8N1, XON 0x11,
// XOFF 0x13, no error, end-of-file or event character.
DCB defaultDCB() noexcept;

// The Windows _COMMTIMEOUTS, in milliseconds.
struct COMMTIMEOUTS {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;

    bool operator==(const COMMTIMEOUTS&) const = default;
};

inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFFu;

// The queue sizes of ClearCommError (the rest of COMSTAT is not used here).
struct COMSTAT {
    std::uint32_t cbInQue = 0;
    std::uint32_t cbOutQue = 0;
};

// EscapeCommFunction codes.
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;

// PurgeComm flags.
inline constexpr std::uint32_t PURGE_TXABORT = 0x1;
inline constexpr std::uint32_t PURGE_RXABORT = 0x2;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x4;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x8;

// ClearCommError flags.
inline constexpr std::uint32_t CE_RXOVER = 0x1;
inline constexpr std::uint32_t CE_OVERRUN = 0x2;
inline constexpr std::uint32_t CE_RXPARITY = 0x4;
inline constexpr std::uint32_t CE_FRAME = 0x8;
inline constexpr std::uint32_t CE_BREAK = 0x10;

// The failures of the serial port that are not plain OS errors.
enum class SerialErrc : int {
    DeviceNotConnected = 1167,  // the Windows number the exchange tests for
    NotOpen = 6,                // an operation on a closed port (invalid handle)
    NotCharacterDevice = 2,     // the path is not a tty (file not found)
};
const std::error_category& serialCategory() noexcept;
std::error_code make_error_code(SerialErrc e) noexcept;

// How long a read may wait, from the time-out record and the byte count.
// Total: multiplier * count + constant, none when both are 0. Interval: the
// longest silence between two bytes once the first has come (0 = none).
// Return-at-once: interval MAXDWORD with both totals 0 (take what is there).
// First-byte: interval MAXDWORD, multiplier MAXDWORD, constant between 0
// and MAXDWORD: wait up to the constant for a byte, then take what is there.
struct ReadWaitPlan {
    bool returnAtOnce = false;
    bool returnOnFirstByte = false;
    bool hasTotal = false;
    std::uint64_t totalMs = 0;
    bool hasInterval = false;
    std::uint32_t intervalMs = 0;
};
ReadWaitPlan planRead(const COMMTIMEOUTS& t, std::size_t count) noexcept;

class SerialPort {
public:
    using LogSink = std::function<void(const std::string&)>;
    // The RS-485 ioctls (TIOCGRS485/TIOCSRS485 with a struct serial_rs485),
    // ::ioctl unless a test answers them itself; -1 with errno on failure.
    using Rs485Control = std::function<int(int fd, unsigned long request, void* rs485)>;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    std::error_code open(const std::string& path);
    void close() noexcept;
    bool isOpen() const noexcept { return static_cast<bool>(fd_); }
    int nativeHandle() const noexcept { return fd_.get(); }
    const std::string& path() const noexcept { return path_; }

    std::error_code getState(DCB& dcb);
    std::error_code setState(const DCB& dcb);
    std::error_code getTimeouts(COMMTIMEOUTS& t);
    std::error_code setTimeouts(const COMMTIMEOUTS& t);
    // The kernel's queues are fixed; the sizes are only remembered.
    std::error_code setupComm(std::uint32_t inQueue, std::uint32_t outQueue);
    std::error_code escape(std::uint32_t function);
    std::error_code purge(std::uint32_t flags);
    std::error_code write(std::span<const std::uint8_t> bytes, std::size_t& written);
    std::error_code read(std::span<std::uint8_t> buffer, std::size_t& got);
    std::error_code clearError(std::uint32_t& errors, COMSTAT* stat);

    // On: the kernel raises RTS for each write and drops it `rtsTailUs`
    // after the last bit, rounded up to whole milliseconds (the kernel's
    // unit); the receiver stays off while sending, so the request's echo
    // never reaches a read. Off: the device's own RS-485 settings as they
    // were before the port turned the mode on.
    std::error_code setKernelRs485(bool on, std::uint32_t rtsTailUs);
    // True while the kernel switches the direction for this open port.
    bool kernelRs485() const noexcept { return kernelRs485_; }
    void setRs485Control(Rs485Control control) { rs485Control_ = std::move(control); }

    void cancel() noexcept;
    void resetCancel() noexcept;

    std::error_code lastError() const noexcept { return lastError_; }

    // Where the one-time notices go ("no modem lines", "no error counters");
    // stderr when unset.
    void setLogSink(LogSink sink) { log_ = std::move(sink); }

private:
    std::error_code record(std::error_code ec) noexcept {
        lastError_ = ec;
        return ec;
    }
    void notice(const std::string& text);
    int rs485Ioctl(unsigned long request, void* rs485);
    void restoreRs485() noexcept;

    UniqueFd fd_;
    UniqueFd cancelFd_;  // eventfd
    std::string path_;
    DCB dcb_ = defaultDCB();
    COMMTIMEOUTS timeouts_{};
    std::uint32_t inQueue_ = 0, outQueue_ = 0;
    bool modemLinesRefused_ = false;
    bool countersRefused_ = false;
    bool haveCounters_ = false;
    struct Counters {
        int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
    } counters_;
    std::error_code lastError_;
    LogSink log_;
    Rs485Control rs485Control_;
    bool kernelRs485_ = false;
    // The device's RS-485 settings before this port changed them (a struct
    // serial_rs485, kept as bytes so this header needs no kernel header).
    std::vector<std::uint8_t> rs485Before_;
    std::string rs485RefusedPath_;  // the path whose refusal was logged
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::SerialErrc> : std::true_type {};
