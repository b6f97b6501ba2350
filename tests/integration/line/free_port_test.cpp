// The free port on a pty: raw requests to the line simulator answered in
// order with their numbers, silence, a speed override seen from the other
// side of the pty, and stopping or destroying the port while a read waits
// for ever.
//
// A pty has no line-error counters (TIOCGICOUNT), so the error bits of an
// exchange (parity, framing, overrun) cannot be shown here: every exchange
// on a pty reports either its bytes, silence or a failed error query.

#include "ports/free_port.h"

// termios2 (the exact speed of a line) comes from the kernel's headers,
// which clash with <termios.h>: this file uses them alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/crc8.h"
#include "protocol/device_requests.h"
#include "support/session_line.h"
#include "support/temp_store.h"
#include "teral_sim/simulator_thread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct Answer {
    int comPort = 0;
    std::uint32_t uid = 0;
    Bytes bytes;
    std::uint32_t err = 0;
    bool onMainThread = false;
};

// A request as the line carries it: the frame and its checksum.
common::TStringBytes wire(common::TStringBytes frame) {
    frame.append(protocol::teralCrc8(frame.bytes()));
    return frame;
}

// A pty pair made by the test itself: the free port opens the slave, the
// test holds the master (and reads the slave's settings through it).
class OwnPty {
public:
    OwnPty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        char name[128] = {};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        slave_ = name;
    }
    ~OwnPty() {
        if (master_ >= 0) ::close(master_);
    }
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;

    const std::string& slave() const { return slave_; }
    bool settings(termios2& t) const { return ::ioctl(master_, TCGETS2, &t) == 0; }
    // Waits (5 s at most) until `count` bytes came from the port.
    Bytes take(std::size_t count) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            std::uint8_t buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

class FreePortLine : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        runner = std::thread([this] { main.run(); });
    }
    void TearDown() override {
        port.reset();
        main.quit();
        runner.join();
    }
    // The port on COM`n`, mapped to `path`, answers collected.
    void makePort(int n, const std::string& path) {
        ASSERT_TRUE(store->writeString(platform::kSerialCommKey, path, "COM" + std::to_string(n)));
        port = std::make_unique<ports::TzFreePort>(n, main, store.get());
        port->SetOnAsyncAnswerProc([this](int comPort, std::uint32_t uid, const common::TStringBytes& a,
                                          std::uint32_t err) {
            std::lock_guard lock(mutex);
            answers.push_back({comPort, uid, a.AsBytes(), err, main.isLoopThread()});
            changed.notify_all();
        });
    }
    bool waitAnswers(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return answers.size() >= count; });
    }
    // Devices of type 4 at `addresses`, the line's link in the test's folder.
    void startSim(std::vector<std::uint8_t> addresses) {
        teral_sim::SimConfig config;
        for (auto a : addresses) config.devices.push_back(session_line::deviceOfType(a, 4));
        sim = session_line::startSimulator(config, dir.path() / "line");
        ASSERT_TRUE(sim);
    }
    // Reads end 50 ms after the last byte, or 1 s after the start.
    static ports::TzTimeouts quickReads() {
        ports::TzTimeouts t;
        t.ReadIntervalTimeout = 50;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 1000;
        return t;
    }

    // The line's link and the store named in TERAL_SETTINGS_STORE.
    testutil::TempStore dir{"teral-free"};
    std::unique_ptr<platform::SettingsStore> store;
    platform::MainThread main;
    std::thread runner;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<ports::TzFreePort> port;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
};

TEST_F(FreePortLine, RequestsAreAnsweredInOrderWithTheirNumbers) {
    ASSERT_NO_FATAL_FAILURE(startSim({1, 2, 3}));
    ASSERT_NO_FATAL_FAILURE(makePort(4, (dir.path() / "line").string()));
    port->SetLocTimeouts(quickReads());
    ASSERT_TRUE(port->Start()) << port->LastOpenError();
    std::vector<std::uint32_t> uids;
    for (std::uint8_t a : {1, 2, 3}) {
        ASSERT_TRUE(port->SendCmd(wire(protocol::typeAndVersionFrame(a)), a));
        uids.push_back(port->LastUID());
    }
    ASSERT_TRUE(waitAnswers(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{1, 2, 3}));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].uid, uids[i]);
        EXPECT_EQ(answers[i].comPort, 4);
        EXPECT_EQ(answers[i].err, ports::kFreePortOk);
        EXPECT_TRUE(answers[i].onMainThread);
        // The device's own answer, checksum included, unchanged.
        ASSERT_GE(answers[i].bytes.size(), 6u);
        EXPECT_EQ(answers[i].bytes[0] & 0x7F, static_cast<int>(i + 1));
        EXPECT_EQ(answers[i].bytes.back(),
                  protocol::teralCrc8(std::span(answers[i].bytes).first(answers[i].bytes.size() - 1)));
    }
}

TEST_F(FreePortLine, SilentLineReportsNoByteAndAClosedPortAFailedQuery) {
    ASSERT_NO_FATAL_FAILURE(startSim({1}));
    ASSERT_NO_FATAL_FAILURE(makePort(4, (dir.path() / "line").string()));
    port->SetLocTimeouts(quickReads());
    ASSERT_TRUE(port->Start());
    ASSERT_TRUE(port->SendCmd(wire(protocol::typeAndVersionFrame(9)), 9));
    ASSERT_TRUE(waitAnswers(1));
    ASSERT_TRUE(port->Stop());
    ASSERT_TRUE(port->SendCmd(wire(protocol::typeAndVersionFrame(1)), 1));
    ASSERT_TRUE(waitAnswers(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers[0].err, ports::kFreePortSilence);
    EXPECT_TRUE(answers[0].bytes.empty());
    // Stopped: the worker still takes requests, the exchange fails.
    EXPECT_EQ(answers[1].err, ports::kFreePortErrorQueryFailed);
    EXPECT_TRUE(answers[1].bytes.empty());
}

TEST_F(FreePortLine, UnmappedPortFailsToOpen) {
    port = std::make_unique<ports::TzFreePort>(9, main, store.get());
    EXPECT_FALSE(port->Start());
    EXPECT_EQ(port->LastOpenError(), ports::kFreePortOpenFailed);
    EXPECT_FALSE(port->IsOpen());
}

TEST_F(FreePortLine, SpeedOverrideChangesOnlyTheSpeed) {
    OwnPty pty;
    ASSERT_FALSE(pty.slave().empty());
    ASSERT_NO_FATAL_FAILURE(makePort(5, pty.slave()));
    ASSERT_TRUE(port->Start());
    termios2 before{}, after{};
    ASSERT_TRUE(pty.settings(before));
    platform::DCB dcbBefore, dcbAfter;
    ASSERT_TRUE(port->GetDCB(dcbBefore));
    // Opening turned parity checking off and abort-on-error on.
    EXPECT_FALSE(dcbBefore.Flags & platform::DCB::fParity);
    EXPECT_TRUE(dcbBefore.Flags & platform::DCB::fAbortOnError);
    const speed_t oldSpeed = before.c_ospeed;
    ASSERT_NE(oldSpeed, 19200u);

    ports::TzDCB speed;
    speed.BaudRate = 19200;
    ASSERT_TRUE(port->AssignDCB(speed));
    ASSERT_TRUE(pty.settings(after));
    EXPECT_EQ(after.c_ospeed, 19200u);
    EXPECT_EQ(after.c_ispeed, 19200u);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ASSERT_TRUE(port->GetDCB(dcbAfter));
    dcbBefore.BaudRate = 19200;
    EXPECT_EQ(dcbAfter, dcbBefore);
    // Kept for the next opening.
    EXPECT_EQ(port->LocDCB().BaudRate, 19200);
    ASSERT_TRUE(port->Start());
    ASSERT_TRUE(pty.settings(after));
    EXPECT_EQ(after.c_ospeed, 19200u);

    // Only my flags, without flags: none at all. The override stays in
    // force, so a new opening clears them again; without it, opening sets
    // abort-on-error again. The port keeps its speed across openings.
    ports::TzDCB none;
    none.OnlyMyFlags = true;
    ASSERT_TRUE(port->AssignDCB(none));
    ASSERT_TRUE(port->GetDCB(dcbAfter));
    EXPECT_EQ(dcbAfter.Flags, 0u);
    EXPECT_EQ(dcbAfter.BaudRate, 19200u);
    ASSERT_TRUE(port->Start());
    ASSERT_TRUE(port->GetDCB(dcbAfter));
    EXPECT_EQ(dcbAfter.Flags, 0u);
    port->SetLocDCB(ports::TzDCB{});
    ASSERT_TRUE(port->Start());
    ASSERT_TRUE(port->GetDCB(dcbAfter));
    EXPECT_EQ(dcbAfter.Flags, platform::DCB::fAbortOnError);
    EXPECT_EQ(dcbAfter.BaudRate, 19200u);
}

TEST_F(FreePortLine, TimeoutOverrideReachesTheOpenPort) {
    OwnPty pty;
    ASSERT_NO_FATAL_FAILURE(makePort(5, pty.slave()));
    ASSERT_TRUE(port->Start());
    platform::COMMTIMEOUTS t;
    ASSERT_TRUE(port->GetTimeouts(t));
    EXPECT_EQ(t, platform::COMMTIMEOUTS{});
    ports::TzTimeouts loc;
    loc.ReadTotalTimeoutConstant = 250;
    ASSERT_TRUE(port->AssignCommTimeouts(loc));
    ASSERT_TRUE(port->GetTimeouts(t));
    EXPECT_EQ(t, (platform::COMMTIMEOUTS{0, 0, 250, 0, 0}));
}

// With all read time-outs 0 a 255-byte read waits until 255 bytes came:
// for ever on a quiet line. Stop (and Start) cancel it.
TEST_F(FreePortLine, StopDuringANeverEndingReadReturns) {
    OwnPty pty;
    ASSERT_NO_FATAL_FAILURE(makePort(5, pty.slave()));
    ASSERT_TRUE(port->Start());
    const common::TStringBytes request = common::TStringBytes::of({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    ASSERT_TRUE(port->SendCmd(request, 1));
    // The request is on the line: the worker is in (or entering) its read.
    ASSERT_EQ(pty.take(6), request.AsBytes());
    EXPECT_TRUE(port->Stop());
    ASSERT_TRUE(waitAnswers(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers[0].err, ports::kFreePortSilence);
}

TEST(FreePortLifetime, AnswersPostedBeforeDestructionNeverRun) {
    const testutil::TempStore dir("teral-free");
    platform::SettingsStore store(dir.storeFile());
    OwnPty pty;
    ASSERT_TRUE(store.writeString(platform::kSerialCommKey, pty.slave(), "COM6"));
    // The test thread is the main thread; nothing runs until it says so.
    platform::MainThread main(platform::MainThread::Clock::Virtual);
    int calls = 0;
    {
        ports::TzFreePort port(6, main, &store);
        port.SetOnAsyncAnswerProc([&](int, std::uint32_t, const common::TStringBytes&, std::uint32_t) { ++calls; });
        ASSERT_TRUE(port.Start());
        ASSERT_TRUE(port.SendCmd(common::TStringBytes::of({1, 2, 3}), 1));
        ASSERT_EQ(pty.take(3).size(), 3u);
        // Destroyed in the middle of a read that would never end.
    }
    main.processPending();
    EXPECT_EQ(calls, 0);
}

}  // namespace
