/*
 * Gives a Linux tty a Win32-style serial interface: DCB settings, COMMTIMEOUTS, purge and escape
 * codes, and error flags. open() checks for a character device, opens it non-blocking and locked,
 * and applies the stored DCB through termios2. read() and write() loop over non-blocking calls and
 * poll, with deadlines derived from the stored timeouts. An eventfd polled beside the port lets
 * cancel() end a wait, and it stays set until the next open(). Drivers without modem lines, error
 * counters or kernel RS-485 get one notice and are worked around; every result passes through
 * record().
 */
#include "platform/serial_port.h"

// termios2 (any baud rate through BOTHER) lives in the kernel's headers,
// which clash with <termios.h>; this file uses them alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class SerialCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "serial"; }
    // An unknown value falls back to a text that carries its number.
    std::string message(int ev) const override {
        switch (static_cast<SerialErrc>(ev)) {
            case SerialErrc::DeviceNotConnected: return "device not connected";
            case SerialErrc::NotOpen: return "port not open";
            case SerialErrc::NotCharacterDevice: return "not a serial device";
        }
        return "serial error " + std::to_string(ev);
    }
};

// Reads errno, so it must come straight after the failing call.
std::error_code lastOsError() noexcept { return {errno, std::system_category()}; }

bool isGoneErrno(int e) noexcept { return e == EIO || e == ENXIO || e == ENODEV; }

// A driver without modem lines or error counters answers one of these.
bool isUnsupportedErrno(int e) noexcept { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// A driver without an RS-485 mode: the tty layer answers ENOTTY, a driver
// that has the ioctl but not the mode EINVAL, and ENOIOCTLCMD (the kernel's
// own "no such ioctl", 515) can leak out of older drivers.
constexpr int kNoIoctlCommand = 515;
// Shares the general unsupported answers and adds the kernel's no-such-ioctl code.
bool isRs485UnsupportedErrno(int e) noexcept { return e == kNoIoctlCommand || isUnsupportedErrno(e); }

// Rounding up keeps poll from waking just short of a deadline and spinning on zero-length waits:
// 1.2 ms becomes 2. The result is clamped to 0..INT_MAX, the range poll takes.
int ceilMs(Clock::duration d) noexcept {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    if (ms <= 0) return 0;
    if (ms > 0x7FFFFFFF) return 0x7FFFFFFF;
    return static_cast<int>(ms);
}

enum class Wake { Ready, Hangup, Cancelled, Timeout, Failed };

}  // namespace

const std::error_category& serialCategory() noexcept {
    static const SerialCategory category;
    return category;
}

std::error_code make_error_code(SerialErrc e) noexcept { return {static_cast<int>(e), serialCategory()}; }

// 9600 baud, 8 data bits, no parity and one stop bit, read the way setState() maps these fields;
// of the flags, only binary mode is set.
DCB defaultDCB() noexcept {
    DCB d;
    d.DCBlength = 28;
    d.BaudRate = 9600;
    d.Flags = DCB::fBinary;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 8;
    d.Parity = 0;
    d.StopBits = 0;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    return d;
}

// Reduces the Win32 read-timeout rules to the waits that read() performs for a request of count
// bytes.
ReadWaitPlan planRead(const COMMTIMEOUTS& t, std::size_t count) noexcept {
    ReadWaitPlan p;
    if (t.ReadIntervalTimeout == MAXDWORD) {
        // A MAXDWORD interval with both totals zero returns with whatever is buffered, even
        // nothing.
        if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
            p.returnAtOnce = true;
            return p;
        }
        // MAXDWORD interval and multiplier with a constant: return on the first byte, or with
        // nothing once the constant has passed. Any other MAXDWORD-interval combination falls
        // through with no interval limit.
        if (t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant != 0 &&
            t.ReadTotalTimeoutConstant != MAXDWORD) {
            p.returnOnFirstByte = true;
            p.hasTotal = true;
            p.totalMs = t.ReadTotalTimeoutConstant;
            return p;
        }
    } else if (t.ReadIntervalTimeout != 0) {
        // The interval is measured between bytes and only starts after the first byte.
        p.hasInterval = true;
        p.intervalMs = t.ReadIntervalTimeout;
    }
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
        p.hasTotal = true;
        // The product is widened to 64 bits: multiplier 2, constant 100 and 50 bytes give 200 ms.
        // With all three fields zero neither limit is set, so read() waits until the buffer is
        // full.
        p.totalMs = std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    }
    return p;
}

// If eventfd fails, the descriptor is negative and waits watch only the port.
SerialPort::SerialPort() : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SerialPort::~SerialPort() { close(); }

void SerialPort::notice(const std::string& text) {
    const std::string line = path_ + ": " + text;
    if (log_) {
        log_(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::error_code SerialPort::open(const std::string& path) {
    close();
    struct stat st {};
    // Checking the type first refuses a regular file, pipe or directory before open() acts on it.
    if (::stat(path.c_str(), &st) != 0) return record(lastOsError());
    if (!S_ISCHR(st.st_mode)) return record(SerialErrc::NotCharacterDevice);

    // O_NONBLOCK makes read and write return at once, so all waiting happens in poll beside the
    // cancel eventfd; O_NOCTTY keeps the port from becoming the controlling terminal.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return record(lastOsError());
    // TIOCEXCL keeps other openers out (except a privileged one); the flock
    // also stops a second process of ours running as root.
    if (::ioctl(fd.get(), TIOCEXCL) != 0 && !isUnsupportedErrno(errno)) return record(lastOsError());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        // A lock already held on the device is reported as EBUSY.
        return record(std::error_code(e == EWOULDBLOCK ? EBUSY : e, std::system_category()));
    }
    fd_ = std::move(fd);
    path_ = path;
    // These refusal flags describe one device, so they are asked again after every open.
    modemLinesRefused_ = false;
    countersRefused_ = false;
    haveCounters_ = false;
    // Clears a cancel left from before, which would otherwise fail the first read.
    resetCancel();

    const DCB keep = dcb_;
    // fd_ must be set first, because setState() refuses a closed port; the settings from an
    // earlier setState() are applied to the new device.
    if (auto ec = setState(keep)) {
        close();
        return record(ec);
    }
    std::uint32_t errors = 0;
    // Takes the first counter snapshot, so the next clearError() reports only errors since open.
    clearError(errors, nullptr);  // the counters start from here
    return record({});
}

void SerialPort::close() noexcept {
    if (fd_) {
        // Runs before the descriptor closes, because writing the settings back needs it.
        restoreRs485();
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
}

std::error_code SerialPort::getState(DCB& dcb) {
    if (!fd_) return record(SerialErrc::NotOpen);
    dcb = dcb_;
    return record({});
}

std::error_code SerialPort::setState(const DCB& dcb) {
    if (!fd_) return record(SerialErrc::NotOpen);
    // Accepts 5..8 data bits, parity codes 0..4 and stop-bit codes 0..2, and refuses a zero baud
    // rate.
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || dcb.StopBits > 2) {
        return record(std::make_error_code(std::errc::invalid_argument));
    }
    termios2 t{};
    if (::ioctl(fd_.get(), TCGETS2, &t) != 0) return record(lastOsError());

    // Every flag is rebuilt rather than edited, giving raw mode: no echo, no line editing, no
    // output processing, and breaks ignored.
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // BOTHER in both the output speed field and the shifted input speed field makes the kernel
    // take c_ispeed and c_ospeed as plain numbers, so any rate can be set.
    t.c_cflag = CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    switch (dcb.ByteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (dcb.Parity) {
        // Codes 1 to 4 are odd, even, mark and space; CMSPAR fixes the parity bit, set with PARODD
        // and clear without it.
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    // Without fParity, parity is still generated on output; INPCK only adds the check on input.
    if (dcb.Parity != 0 && (dcb.Flags & DCB::fParity)) t.c_iflag |= INPCK;
    // 1.5 stop bits exist only for 5-bit words; termios knows one or two.
    if (dcb.StopBits != 0) t.c_cflag |= CSTOPB;
    // rtsControl 2 is RTS handshaking, which termios ties to CTS flow in the single CRTSCTS flag.
    if ((dcb.Flags & DCB::fOutxCtsFlow) || dcb.rtsControl() == 2) t.c_cflag |= CRTSCTS;
    if (dcb.Flags & DCB::fOutX) t.c_iflag |= IXON;
    if (dcb.Flags & DCB::fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // With VMIN and VTIME at zero a read returns at once with what is buffered, so read() does all
    // the waiting in poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_ispeed = dcb.BaudRate;
    t.c_ospeed = dcb.BaudRate;
    if (::ioctl(fd_.get(), TCSETS2, &t) != 0) return record(lastOsError());
    // Stored only after the kernel has accepted it, so getState() reports what the device has.
    dcb_ = dcb;

    // As on Windows, the control modes set the modem lines at once.
    if (dcb.dtrControl() < 2) escape(dcb.dtrControl() == 1 ? SETDTR : CLRDTR);
    if (dcb.rtsControl() < 2) escape(dcb.rtsControl() == 1 ? SETRTS : CLRRTS);
    return record({});
}

std::error_code SerialPort::getTimeouts(COMMTIMEOUTS& t) {
    if (!fd_) return record(SerialErrc::NotOpen);
    t = timeouts_;
    return record({});
}

std::error_code SerialPort::setTimeouts(const COMMTIMEOUTS& t) {
    if (!fd_) return record(SerialErrc::NotOpen);
    timeouts_ = t;
    return record({});
}

std::error_code SerialPort::setupComm(std::uint32_t inQueue, std::uint32_t outQueue) {
    if (!fd_) return record(SerialErrc::NotOpen);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    return record({});
}

std::error_code SerialPort::escape(std::uint32_t function) {
    if (!fd_) return record(SerialErrc::NotOpen);
    int bits = 0;
    unsigned long request = 0;
    switch (function) {
        case SETRTS: bits = TIOCM_RTS; request = TIOCMBIS; break;
        case CLRRTS: bits = TIOCM_RTS; request = TIOCMBIC; break;
        case SETDTR: bits = TIOCM_DTR; request = TIOCMBIS; break;
        case CLRDTR: bits = TIOCM_DTR; request = TIOCMBIC; break;
        default: return record(std::make_error_code(std::errc::invalid_argument));
    }
    // The function code is checked first, so a bad code fails even on a device without modem
    // lines.
    if (modemLinesRefused_) return record({});
    if (::ioctl(fd_.get(), request, &bits) != 0) {
        const int e = errno;
        if (isUnsupportedErrno(e)) {
            // The first refusal gives one notice; later calls succeed without touching the device.
            modemLinesRefused_ = true;
            notice("у устройства нет модемных линий: RTS/DTR не переключаются");
            return record({});
        }
        if (isGoneErrno(e)) return record(SerialErrc::DeviceNotConnected);
        return record(std::error_code(e, std::system_category()));
    }
    return record({});
}

int SerialPort::rs485Ioctl(unsigned long request, void* rs485) {
    // An installed rs485Control_ replaces the ioctl and gets the same descriptor, request and
    // structure.
    if (rs485Control_) return rs485Control_(fd_.get(), request, rs485);
    return ::ioctl(fd_.get(), request, rs485);
}

void SerialPort::restoreRs485() noexcept {
    kernelRs485_ = false;
    // Only a saved copy of the full structure's size is written back; anything else is discarded.
    if (rs485Before_.size() != sizeof(serial_rs485) || !fd_) {
        rs485Before_.clear();
        return;
    }
    serial_rs485 before{};
    std::copy(rs485Before_.begin(), rs485Before_.end(), reinterpret_cast<std::uint8_t*>(&before));
    rs485Before_.clear();
    // Nothing to do about a device that refuses its own settings back: it
    // is being closed, and the next open asks again.
    try {
        // The try block is there because rs485Control_ may throw and this function is noexcept.
        rs485Ioctl(TIOCSRS485, &before);
    } catch (...) {
    }
}

std::error_code SerialPort::setKernelRs485(bool on, std::uint32_t rtsTailUs) {
    if (!fd_) return record(SerialErrc::NotOpen);
    if (!on) {
        restoreRs485();
        return record({});
    }
    const auto failed = [this](int e) {
        if (isRs485UnsupportedErrno(e)) {
            // The notice appears once per path, even across reopening the same device.
            if (rs485RefusedPath_ != path_) {
                rs485RefusedPath_ = path_;
                notice("устройство не поддерживает RS-485 в ядре: направление переключает обмен");
            }
            return record(std::make_error_code(std::errc::not_supported));
        }
        if (isGoneErrno(e)) return record(SerialErrc::DeviceNotConnected);
        return record(std::error_code(e, std::system_category()));
    };
    serial_rs485 rs{};
    if (rs485Ioctl(TIOCGRS485, &rs) != 0) return failed(errno);
    // The device's own settings are saved only once, so a second call does not save ours over
    // them, and close() restores the original.
    if (rs485Before_.empty()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rs);
        rs485Before_.assign(bytes, bytes + sizeof rs);
    }
    rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    // RTS low after sending (the receive state the exchange leaves), and no
    // receiving while sending: a half-duplex line would hand back the echo.
    rs.flags &= ~static_cast<std::uint32_t>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    rs.delay_rts_before_send = 0;
    // Microseconds are rounded up to whole milliseconds: 1500 gives 2, 1 gives 1, and 0 gives 0.
    rs.delay_rts_after_send = static_cast<std::uint32_t>((std::uint64_t{rtsTailUs} + 999) / 1000);
    if (rs485Ioctl(TIOCSRS485, &rs) != 0) {
        const int e = errno;
        // If RS-485 was not on yet, the saved copy is dropped and close() restores nothing; if it
        // was on, the original stays for close().
        if (!kernelRs485_) rs485Before_.clear();
        return failed(e);
    }
    kernelRs485_ = true;
    return record({});
}

std::error_code SerialPort::purge(std::uint32_t flags) {
    if (!fd_) return record(SerialErrc::NotOpen);
    // Abort and clear flags are treated alike: both only flush the queue.
    const bool rx = flags & (PURGE_RXCLEAR | PURGE_RXABORT);
    const bool tx = flags & (PURGE_TXCLEAR | PURGE_TXABORT);
    if (!rx && !tx) return record({});
    const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    if (::ioctl(fd_.get(), TCFLSH, queue) != 0) {
        if (isGoneErrno(errno)) return record(SerialErrc::DeviceNotConnected);
        return record(lastOsError());
    }
    return record({});
}

namespace {

Wake waitPort(int fd, int cancelFd, short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, timeoutMs);
    // An interrupted poll counts as a timeout, so the caller recomputes its wait and polls again.
    if (n < 0) return errno == EINTR ? Wake::Timeout : Wake::Failed;
    if (n == 0) return Wake::Timeout;
    // Cancellation is checked first, so it wins over data or a hang-up that arrive at the same
    // time.
    if (cancelFd >= 0 && (fds[1].revents & POLLIN)) return Wake::Cancelled;
    // A hung-up tty also reports itself readable: the hang-up decides.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wake::Hangup;
    if (fds[0].revents & events) return Wake::Ready;
    return Wake::Timeout;
}

bool cancelSet(int cancelFd) {
    if (cancelFd < 0) return false;
    pollfd p{cancelFd, POLLIN, 0};
    // A zero timeout only looks at the counter without reading it, so the cancel stays set for
    // later calls.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

std::error_code SerialPort::read(std::span<std::uint8_t> buffer, std::size_t& got) {
    got = 0;
    if (!fd_) return record(SerialErrc::NotOpen);
    if (buffer.empty()) return record({});
    // A pending cancel fails the read at once, even when data is buffered.
    if (cancelSet(cancelFd_.get())) return record(std::make_error_code(std::errc::operation_canceled));

    const ReadWaitPlan plan = planRead(timeouts_, buffer.size());
    const auto start = Clock::now();
    // Used only when plan.hasTotal; otherwise totalMs is zero and this deadline is ignored.
    const auto deadline = start + std::chrono::milliseconds(plan.totalMs);
    auto lastByte = start;
    bool hungUp = false;

    for (;;) {
        // Each pass first takes whatever is buffered, so data that arrived before a hang-up is
        // still returned.
        const ssize_t n = ::read(fd_.get(), buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            if (got == buffer.size()) return record({});
            continue;
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            if (isGoneErrno(e)) return record(SerialErrc::DeviceNotConnected);
            if (e != EAGAIN && e != EWOULDBLOCK) return record(std::error_code(e, std::system_category()));
        }
        // A raw tty with VMIN = VTIME = 0 reads 0 bytes when nothing is
        // there; only after a hang-up does that mean the line is gone.
        if (hungUp) return record(SerialErrc::DeviceNotConnected);

        // Returns success even when nothing was read.
        if (plan.returnAtOnce) return record({});
        if (plan.returnOnFirstByte && got > 0) return record({});

        int wait = -1;
        const auto now = Clock::now();
        if (plan.hasTotal) {
            // Running out of total time is not an error: the result is success, with got possibly
            // short of the buffer.
            if (now >= deadline) return record({});
            wait = ceilMs(deadline - now);
        }
        if (plan.hasInterval && got > 0) {
            const auto intervalEnd = lastByte + std::chrono::milliseconds(plan.intervalMs);
            if (now >= intervalEnd) return record({});
            const int w = ceilMs(intervalEnd - now);
            // The shorter limit wins: 700 ms left in total and a 50 ms interval with the last byte
            // 20 ms ago give a 30 ms wait. A wait of -1 lasts until data, hang-up or cancel.
            wait = wait < 0 ? w : std::min(wait, w);
        }
        switch (waitPort(fd_.get(), cancelFd_.get(), POLLIN, wait)) {
            case Wake::Ready:
            case Wake::Timeout: break;
            // The loop reads once more, draining what is left, before it reports the line gone.
            case Wake::Hangup: hungUp = true; break;
            case Wake::Cancelled: return record(std::make_error_code(std::errc::operation_canceled));
            case Wake::Failed: return record(lastOsError());
        }
    }
}

std::error_code SerialPort::write(std::span<const std::uint8_t> bytes, std::size_t& written) {
    written = 0;
    if (!fd_) return record(SerialErrc::NotOpen);
    // Unlike a read, running out of write time is an error, and written tells how much went out.
    const bool hasTotal = timeouts_.WriteTotalTimeoutMultiplier != 0 || timeouts_.WriteTotalTimeoutConstant != 0;
    // Multiplier 1, constant 50 and 100 bytes give a 150 ms deadline.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * bytes.size() +
                                                 timeouts_.WriteTotalTimeoutConstant);
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            if (isGoneErrno(e)) return record(SerialErrc::DeviceNotConnected);
            if (e != EAGAIN && e != EWOULDBLOCK) return record(std::error_code(e, std::system_category()));
        }
        int wait = -1;
        if (hasTotal) {
            const auto now = Clock::now();
            if (now >= deadline) return record(std::make_error_code(std::errc::timed_out));
            wait = ceilMs(deadline - now);
        }
        switch (waitPort(fd_.get(), cancelFd_.get(), POLLOUT, wait)) {
            case Wake::Ready:
            case Wake::Timeout: break;
            // A hang-up ends a write at once, since the bytes can no longer go out.
            case Wake::Hangup: return record(SerialErrc::DeviceNotConnected);
            case Wake::Cancelled: return record(std::make_error_code(std::errc::operation_canceled));
            case Wake::Failed: return record(lastOsError());
        }
    }
    return record({});
}

std::error_code SerialPort::clearError(std::uint32_t& errors, COMSTAT* stat) {
    errors = 0;
    if (!fd_) return record(SerialErrc::NotOpen);
    if (!countersRefused_) {
        serial_icounter_struct ic{};
        if (::ioctl(fd_.get(), TIOCGICOUNT, &ic) == 0) {
            // Errors are reported as changes against the last snapshot: 3 overruns before and 4
            // now set CE_OVERRUN.
            const Counters now{ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
            // The first successful read of the counters only sets the baseline.
            if (haveCounters_) {
                if (now.buf_overrun != counters_.buf_overrun) errors |= CE_RXOVER;
                if (now.overrun != counters_.overrun) errors |= CE_OVERRUN;
                if (now.parity != counters_.parity) errors |= CE_RXPARITY;
                if (now.frame != counters_.frame) errors |= CE_FRAME;
                if (now.brk != counters_.brk) errors |= CE_BREAK;
            }
            counters_ = now;
            haveCounters_ = true;
        } else if (isUnsupportedErrno(errno)) {
            countersRefused_ = true;
            notice("устройство не ведёт счётчиков ошибок: ошибки линии не сообщаются");
        } else if (isGoneErrno(errno)) {
            return record(SerialErrc::DeviceNotConnected);
        }
    }
    if (stat) {
        int in = 0, out = 0;
        // A failing queue query reports zero bytes instead of an error.
        if (::ioctl(fd_.get(), TIOCINQ, &in) != 0) in = 0;
        if (::ioctl(fd_.get(), TIOCOUTQ, &out) != 0) out = 0;
        stat->cbInQue = static_cast<std::uint32_t>(in < 0 ? 0 : in);
        stat->cbOutQue = static_cast<std::uint32_t>(out < 0 ? 0 : out);
    }
    return record({});
}

void SerialPort::cancel() noexcept {
    if (cancelFd_) {
        // Adds one to the eventfd counter; several cancels before a reset read as one.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(cancelFd_.get(), &one, sizeof one);
    }
}

void SerialPort::resetCancel() noexcept {
    if (cancelFd_) {
        std::uint64_t value = 0;
        // Reading an eventfd returns its counter and sets it to zero; when nothing is set, the
        // non-blocking read fails and changes nothing.
        [[maybe_unused]] const auto n = ::read(cancelFd_.get(), &value, sizeof value);
    }
}

}  // namespace platform
