// The serial port over a real pty pair: the test drives the master side.

#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The master side of a pty; the slave path is what the port opens.
class Pty {
public:
    // If posix_openpt, grantpt, unlockpt or ptsname_r fails, slave_ stays empty, and the fixture's
    // SetUp stops the test on that before the port is touched.
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
        // Raw master side: no echo, no line editing on what the port writes.
        const int keep = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
        if (keep >= 0) ::close(keep);
    }
    ~Pty() { closeMaster(); }
    // Resetting master_ to -1 keeps the destructor from closing the descriptor a second time after
    // a test has already closed the master to make the peer vanish.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    const std::string& slave() const { return slave_; }
    int master() const { return master_; }

    // A short or failed write fails the test through ASSERT_EQ, which in this void helper returns
    // only from send, so the calling test goes on.
    void send(const Bytes& b) const { ASSERT_EQ(::write(master_, b.data(), b.size()), ssize_t(b.size())); }
    // Reads `count` bytes with a generous deadline.
    Bytes receive(std::size_t count) const {
        Bytes out;
        // Each round waits up to 5000 ms for data. A poll timeout or error, or a read of zero or
        // less, ends the loop early, so the result can be shorter than count and the caller's
        // comparison reports that.
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            std::uint8_t buf[256];
            // Reading at most the bytes still missing leaves anything beyond count queued for a
            // later call. For count 7 with 7 bytes queued, one read of 7 ends the loop.
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Waits until the slave side has `count` bytes queued.
void waitQueued(SerialPort& port, std::uint32_t count) {
    // There are at most 5000 rounds of one-millisecond sleeps, so about five seconds at least.
    // Running out returns silently, and the checks after the call report the shortfall.
    for (int i = 0; i < 5000; ++i) {
        std::uint32_t errors = 0;
        COMSTAT st;
        // clearError fills the COMSTAT whose cbInQue counts the bytes waiting on the port's side.
        port.clearError(errors, &st);
        if (st.cbInQue >= count) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class SerialPortOverPty : public ::testing::Test {
protected:
    // The log sink is set before open so that notices raised while opening are captured too. The
    // port calls return a std::error_code, which is true only on error, so ASSERT_FALSE means the
    // call succeeded.
    void SetUp() override {
        ASSERT_FALSE(pty.slave().empty());
        port.setLogSink([this](const std::string& s) { notices.push_back(s); });
        ASSERT_FALSE(port.open(pty.slave()));
    }
    Pty pty;
    SerialPort port;
    std::vector<std::string> notices;
};

TEST_F(SerialPortOverPty, WritesReachThePeerAndAnswersAreRead) {
    std::size_t written = 0;
    ASSERT_FALSE(port.write(Bytes{1, 6, 0, 1, 0, 1, 0x5E}, written));
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(pty.receive(7), (Bytes{1, 6, 0, 1, 0, 1, 0x5E}));

    // The fields follow the COMMTIMEOUTS order: read interval, read total multiplier, read total
    // constant, write total multiplier, write total constant. Here reads may wait 5000 ms in all
    // and writes 1000 ms.
    ASSERT_FALSE(port.setTimeouts({0, 0, 5000, 0, 1000}));
    // The answer is queued before the read starts, so all six bytes are there well within the 5000
    // ms.
    pty.send({1, 5, 2, 0, 0, 0x11});
    Bytes buf(6);
    std::size_t got = 0;
    ASSERT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(buf, (Bytes{1, 5, 2, 0, 0, 0x11}));
}

TEST_F(SerialPortOverPty, ReadEndsAtTheTotalTimeoutWithWhatCame) {
    // With a 20 ms total and nothing sent, the read ends without error and sets got from 99 to 0.
    // A time-out that delivers less than was asked is no error.
    ASSERT_FALSE(port.setTimeouts({0, 0, 20, 0, 1000}));
    Bytes buf(6);
    std::size_t got = 99;
    EXPECT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 0u);

    pty.send({7, 8});
    // Waiting until both bytes are queued keeps the second read from racing the pty. It then
    // returns 2 of the 6 asked when its 20 ms total runs out.
    waitQueued(port, 2);
    EXPECT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 2u);
}

TEST_F(SerialPortOverPty, IntervalEndsAReadThatStartedWithoutWaitingForTheTotal) {
    // Total of a minute: only the interval after the first byte can end it.
    ASSERT_FALSE(port.setTimeouts({20, 0, 60000, 0, 1000}));
    pty.send({1, 2, 3});
    Bytes buf(6);
    std::size_t got = 0;
    // Three bytes arrive and then 20 ms pass with nothing more, so the read returns 3 long before
    // the one-minute total.
    EXPECT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 3u);
}

TEST_F(SerialPortOverPty, ReturnAtOnceTakesWhatIsThere) {
    // An interval of MAXDWORD with both read totals zero is the return-at-once plan, the first row
    // in ReadPlans. The read takes what is queued, here nothing, without waiting.
    ASSERT_FALSE(port.setTimeouts({MAXDWORD, 0, 0, 0, 0}));
    Bytes buf(6);
    std::size_t got = 9;
    EXPECT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialPortOverPty, CancelWakesAReadWithoutDeadline) {
    // With every read field zero there is no deadline at all, so only cancel from the other thread
    // can end this read.
    ASSERT_FALSE(port.setTimeouts({0, 0, 0, 0, 0}));
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port.cancel();
    });
    Bytes buf(6);
    std::size_t got = 0;
    EXPECT_EQ(port.read(buf, got), std::errc::operation_canceled);
    stopper.join();
    // Stays cancelled until reset.
    EXPECT_EQ(port.read(buf, got), std::errc::operation_canceled);
    port.resetCancel();
    // Return-at-once time-outs keep this last read from blocking when nothing is queued, so it
    // shows only that resetCancel cleared the cancelled state.
    ASSERT_FALSE(port.setTimeouts({MAXDWORD, 0, 0, 0, 0}));
    EXPECT_FALSE(port.read(buf, got));
}

TEST_F(SerialPortOverPty, PeerGoneIsDeviceNotConnected) {
    // Closing the master hangs up the slave side of the pty. Reads and writes must then report
    // DeviceNotConnected, and lastError must keep it.
    pty.closeMaster();
    ASSERT_FALSE(port.setTimeouts({0, 0, 1000, 0, 1000}));
    Bytes buf(6);
    std::size_t got = 0;
    EXPECT_EQ(port.read(buf, got), SerialErrc::DeviceNotConnected);
    std::size_t written = 0;
    EXPECT_EQ(port.write(Bytes{1, 2, 3}, written), SerialErrc::DeviceNotConnected);
    EXPECT_EQ(port.lastError(), SerialErrc::DeviceNotConnected);
}

TEST_F(SerialPortOverPty, WriteStopsAtItsTimeoutWhenNobodyReads) {
    // Nobody reads the far end: the pty's buffer fills and the write ends at
    // its total time-out with what went out.
    ASSERT_FALSE(port.setTimeouts({0, 0, 0, 0, 50}));
    // One MiB is far more than a pty buffers, so only part goes out before the 50 ms write total
    // expires. written must land strictly between 0 and the full size.
    const Bytes big(1 << 20, 0x55);
    std::size_t written = 0;
    EXPECT_EQ(port.write(big, written), std::errc::timed_out);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
}

TEST_F(SerialPortOverPty, StateReadsBackExactlyAtAnyBaudRate) {
    // Besides the common rates, 31250 and 250000 are tried. For each one, getState must return
    // exactly what setState was given, including the stop bits and parity settings.
    for (std::uint32_t baud : {9600u, 115200u, 31250u, 250000u}) {
        DCB dcb = defaultDCB();
        dcb.BaudRate = baud;
        dcb.StopBits = 2;
        dcb.Parity = 2;
        dcb.Flags |= DCB::fParity;
        ASSERT_FALSE(port.setState(dcb)) << baud;
        DCB back;
        ASSERT_FALSE(port.getState(back));
        EXPECT_EQ(back, dcb) << baud;
    }
    // Data bits of 9 are beyond what a terminal line offers, so setState refuses them as an
    // invalid argument.
    DCB bad = defaultDCB();
    bad.ByteSize = 9;
    EXPECT_EQ(port.setState(bad), std::errc::invalid_argument);
}

TEST_F(SerialPortOverPty, ModemLinesRefusedByAPtyAreNoFault) {
    // The pty refuses modem-line control, yet every switch must return no error. Repeating the
    // switches checks that the refusal is reported once, not once per call.
    for (std::uint32_t f : {CLRDTR, SETRTS, CLRRTS, SETDTR, CLRDTR, SETRTS}) EXPECT_FALSE(port.escape(f)) << f;
    // One notice at most, whatever the number of switches.
    EXPECT_LE(notices.size(), 1u + 1u);  // the counters notice may be there too
    int modem = 0;
    for (const auto& n : notices) modem += n.find("modem") != std::string::npos;
    EXPECT_LE(modem, 1);
    // A function code outside the known set is an argument error, not a modem refusal.
    EXPECT_EQ(port.escape(99), std::errc::invalid_argument);
}

TEST_F(SerialPortOverPty, PurgeDropsWhatWasReceived) {
    pty.send({1, 2, 3, 4});
    // Waiting for all four bytes first gives purge something to drop. The return-at-once read
    // afterwards proves that none remain.
    waitQueued(port, 4);
    ASSERT_FALSE(port.purge(PURGE_RXABORT | PURGE_RXCLEAR));
    ASSERT_FALSE(port.setTimeouts({MAXDWORD, 0, 0, 0, 0}));
    Bytes buf(6);
    std::size_t got = 9;
    EXPECT_FALSE(port.read(buf, got));
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialPortOverPty, ALineIsNeverOpenedTwice) {
    SerialPort second;
    second.setLogSink([](const std::string&) {});
    // While the fixture's port holds the slave, a second open fails as busy. Once the first port
    // closes, the same object opens the line.
    EXPECT_EQ(second.open(pty.slave()), std::errc::device_or_resource_busy);
    port.close();
    EXPECT_FALSE(second.open(pty.slave()));
}

// A driver with an RS-485 mode, in place of the ioctls: it starts with the
// settings given, answers reads with what it holds and keeps every set.
struct Rs485Driver {
    // What TIOCGRS485 reports and what TIOCSRS485 overwrites.
    serial_rs485 held{};
    // Every settings block passed to TIOCSRS485, in call order, so a test can check both the
    // switch-on and the restore.
    std::vector<serial_rs485> sets;
    int refuseWith = 0;  // errno of a driver without the mode

    // The returned callable captures this, so the driver must outlive every call the port makes
    // through it.
    SerialPort::Rs485Control control() {
        return [this](int, unsigned long request, void* arg) {
            // A nonzero refuseWith fails every request, reads included, with that errno, as a
            // driver without the mode does.
            if (refuseWith != 0) {
                errno = refuseWith;
                return -1;
            }
            auto* rs = static_cast<serial_rs485*>(arg);
            if (request == TIOCGRS485) {
                *rs = held;
            } else if (request == TIOCSRS485) {
                held = *rs;
                sets.push_back(*rs);
            } else {
                // Any other request is answered as an unknown ioctl.
                errno = ENOTTY;
                return -1;
            }
            return 0;
        };
    }
};

TEST_F(SerialPortOverPty, KernelRs485TakesTheTailRoundedUpAndPutsTheDriverBackAtClose) {
    struct Case {
        std::uint32_t tailUs;
        std::uint32_t delayMs;
    };
    // 200 us plus TailInUS 400, 800 and 0; a tail of whole milliseconds.
    for (const Case c : {Case{600, 1}, Case{1000, 1}, Case{1001, 2}, Case{200, 1}, Case{0, 0}}) {
        // The tail in microseconds becomes delay_rts_after_send in whole milliseconds, rounded up:
        // 1000 gives 1, 1001 gives 2, 200 gives 1, and only 0 gives 0.
        Rs485Driver driver;
        // The driver starts with flags and a before-send delay that switching on must replace and
        // closing must restore.
        driver.held.flags = SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
        driver.held.delay_rts_before_send = 3;
        const serial_rs485 before = driver.held;
        port.setRs485Control(driver.control());
        ASSERT_FALSE(port.open(pty.slave()));
        EXPECT_FALSE(port.kernelRs485());

        ASSERT_FALSE(port.setKernelRs485(true, c.tailUs)) << c.tailUs;
        EXPECT_TRUE(port.kernelRs485());
        ASSERT_EQ(driver.sets.size(), 1u);
        const serial_rs485& set = driver.sets[0];
        // RTS up while sending and down after it; no receiving meanwhile.
        EXPECT_EQ(set.flags, std::uint32_t{SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND}) << c.tailUs;
        EXPECT_EQ(set.delay_rts_after_send, c.delayMs) << c.tailUs;
        // The held before-send delay of 3 becomes 0 in the switch-on set.
        EXPECT_EQ(set.delay_rts_before_send, 0u);

        // Close writes one more set carrying the saved flags and delays, and clears kernelRs485.
        port.close();
        EXPECT_FALSE(port.kernelRs485());
        ASSERT_EQ(driver.sets.size(), 2u);
        EXPECT_EQ(driver.sets[1].flags, before.flags);
        EXPECT_EQ(driver.sets[1].delay_rts_before_send, before.delay_rts_before_send);
        EXPECT_EQ(driver.sets[1].delay_rts_after_send, before.delay_rts_after_send);
    }
    // Turning the mode off puts the driver back at once, and a port that
    // never turned it on leaves the driver alone.
    Rs485Driver driver;
    // This driver starts with all-zero settings, so putting it back means flags 0. Switching off
    // writes that at once, and a later open and close with the mode never on adds no set.
    port.setRs485Control(driver.control());
    ASSERT_FALSE(port.open(pty.slave()));
    ASSERT_FALSE(port.setKernelRs485(true, 600));
    ASSERT_FALSE(port.setKernelRs485(false, 600));
    EXPECT_FALSE(port.kernelRs485());
    ASSERT_EQ(driver.sets.size(), 2u);
    EXPECT_EQ(driver.sets[1].flags, 0u);
    port.close();
    ASSERT_FALSE(port.open(pty.slave()));
    port.close();
    EXPECT_EQ(driver.sets.size(), 2u);
}

TEST_F(SerialPortOverPty, KernelRs485RefusedLeavesTheSwitchingToTheExchangeAndSaysSoOnce) {
    // Each of these errno values counts as a driver without RS-485 support.
    for (const int refused : {ENOTTY, EINVAL, 515 /* ENOIOCTLCMD */}) {
        SerialPort other;
        std::vector<std::string> said;
        other.setLogSink([&](const std::string& s) { said.push_back(s); });
        Rs485Driver driver;
        driver.refuseWith = refused;
        other.setRs485Control(driver.control());
        // The fixture's port is closed first, because the line cannot be opened twice.
        port.close();
        ASSERT_FALSE(other.open(pty.slave()));
        EXPECT_EQ(other.setKernelRs485(true, 600), std::errc::not_supported) << refused;
        // A second attempt fails the same way but must not add a second RS-485 notice.
        EXPECT_EQ(other.setKernelRs485(true, 600), std::errc::not_supported) << refused;
        EXPECT_FALSE(other.kernelRs485());
        int rs485 = 0;
        for (const auto& n : said) rs485 += n.find("RS-485") != std::string::npos;
        EXPECT_EQ(rs485, 1) << refused;
        // Switching RTS from user space still works as before.
        EXPECT_FALSE(other.escape(SETRTS));
    }
    // A driver that is gone is no "not supported".
    ASSERT_FALSE(port.open(pty.slave()));
    Rs485Driver gone;
    // EIO is a device failure, so it maps to DeviceNotConnected rather than not_supported.
    gone.refuseWith = EIO;
    port.setRs485Control(gone.control());
    EXPECT_EQ(port.setKernelRs485(true, 600), SerialErrc::DeviceNotConnected);
    EXPECT_FALSE(port.kernelRs485());
    // And the real pty answers the real ioctl with "no such mode".
    SerialPort real;
    // This port gets no setRs485Control, so its request goes to the pty itself.
    real.setLogSink([](const std::string&) {});
    port.close();
    ASSERT_FALSE(real.open(pty.slave()));
    EXPECT_EQ(real.setKernelRs485(true, 600), std::errc::not_supported);
    EXPECT_FALSE(real.kernelRs485());
}

TEST(SerialPort, OnlyCharacterDevicesOpen) {
    SerialPort port;
    const testutil::TempDir dir("serial-not-a-tty");
    const auto file = dir.path() / "not-a-tty";
    { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // A regular file exists but is no character device, so open refuses it. A missing path reports
    // the system's no-such-file code, and read on a port that never opened reports NotOpen.
    EXPECT_EQ(port.open(file.string()), SerialErrc::NotCharacterDevice);
    EXPECT_EQ(port.open("/nonexistent/tty"), std::errc::no_such_file_or_directory);
    std::size_t n = 0;
    Bytes b(1);
    EXPECT_EQ(port.read(b, n), SerialErrc::NotOpen);
}

TEST(SerialPort, ReadPlans) {
    struct Case {
        COMMTIMEOUTS t;
        std::size_t count;
        ReadWaitPlan plan;
    };
    // Plan fields in order: returnAtOnce, returnOnFirstByte, hasTotal, totalMs, hasInterval,
    // intervalMs. Normally the total is multiplier times count plus constant, e.g. 2 * 6 + 30 =
    // 42. With MAXDWORD for both interval and multiplier, only the constant 50 counts and the read
    // returns on the first byte. The last row is computed in 64 bits, so 256 * MAXDWORD + MAXDWORD
    // does not wrap.
    const Case cases[] = {
        {{MAXDWORD, 0, 0, 0, 0}, 6, {true, false, false, 0, false, 0}},
        {{MAXDWORD, MAXDWORD, 50, 0, 0}, 6, {false, true, true, 50, false, 0}},
        {{0, 0, 30, 0, 0}, 6, {false, false, true, 30, false, 0}},
        {{0, 2, 30, 0, 0}, 6, {false, false, true, 42, false, 0}},
        {{10, 0, 0, 0, 0}, 6, {false, false, false, 0, true, 10}},
        {{0, 0, 0, 0, 0}, 6, {false, false, false, 0, false, 0}},
        {{0, MAXDWORD, MAXDWORD, 0, 0}, 256, {false, false, true, 256ull * MAXDWORD + MAXDWORD, false, 0}},
    };
    for (const Case& c : cases) {
        const ReadWaitPlan p = planRead(c.t, c.count);
        EXPECT_EQ(p.returnAtOnce, c.plan.returnAtOnce);
        EXPECT_EQ(p.returnOnFirstByte, c.plan.returnOnFirstByte);
        EXPECT_EQ(p.hasTotal, c.plan.hasTotal);
        EXPECT_EQ(p.totalMs, c.plan.totalMs);
        EXPECT_EQ(p.hasInterval, c.plan.hasInterval);
        EXPECT_EQ(p.intervalMs, c.plan.intervalMs);
    }
}

TEST(SerialPortNames, ComNamesMapThroughTheStore) {
    const testutil::TempDir dir("serial-names");
    SettingsStore store(dir.path() / "store.ini");
    // Deleting the mapping key first exposes the fallback: COM3 maps to /dev/ttyS2, one below its
    // number.
    store.deleteKey(kSerialCommKey);
    EXPECT_EQ(comPortDevicePath(store, 3), "/dev/ttyS2");
    // Mapping values are named by device path and hold the COM name as data. The lower-case com12
    // still matches COM12.
    ASSERT_TRUE(store.writeString(kSerialCommKey, "/dev/ttyUSB0", "COM3"));
    ASSERT_TRUE(store.writeString(kSerialCommKey, "/dev/pts/7", "com12"));
    EXPECT_EQ(comPortDevicePath(store, 3), "/dev/ttyUSB0");
    EXPECT_EQ(serialDevicePath(store, "\\\\.\\COM12"), "/dev/pts/7");
    EXPECT_EQ(serialDevicePath(store, "COM1"), "/dev/ttyS0");
    EXPECT_EQ(serialDevicePath(store, "/dev/ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(comPortNumber("COM9"), 9);
    EXPECT_EQ(comPortNumber("\\\\.\\COM10"), 10);
    EXPECT_EQ(comPortNumber("COM"), std::nullopt);
    // COM with no digits, COM0 and other prefixes give no port number.
    EXPECT_EQ(comPortNumber("COM0"), std::nullopt);
    EXPECT_EQ(comPortNumber("LPT1"), std::nullopt);
}

}  // namespace
}  // namespace platform
