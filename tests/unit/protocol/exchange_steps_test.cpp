// NewSessionSend step by step, with a recording transport and a stepping
// clock: the order of direction switches and purges, the bytes written,
// the transmit tail, the time-outs and every pause.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "exchange_fake_line.h"
#include "frame_test_util.h"
#include "platform/serial_port.h"
#include "protocol/device_requests.h"
#include "protocol/session_send.h"

namespace protocol::test {
namespace {

using common::TStringBytes;

// Each test wires the line to a recording port and a stepping clock. PauseFromSession is zeroed so
// that the sleeps recorded are the exchange's own.
class ExchangeSteps : public ::testing::Test {
protected:
    ExchangeSteps() : port(clock) {
        line.FCommTeral = &port;
        line.clock = &clock;
        line.PauseFromSession = 0;
    }

    // Queued bytes are handed out by readAnswer, at most as many as each read asks for.
    void answerWith(const Bytes& wire) { port.answer.assign(wire.begin(), wire.end()); }

    SteppingClock clock;
    RecordingTransport port;
    SessionLine line;
};

// A poll answer of N = 5 is six bytes with its checksum, so the single "read 6" of the head
// already holds the whole answer.
TEST_F(ExchangeSteps, PollGoesOutAsSevenBytesBetweenTheDirectionSwitches) {
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));

    // The six frame bytes plus the checksum 0x5E. With IsOneWriteFile off they go out as two
    // writes, "write 6" then "write 1".
    EXPECT_EQ(port.written(), (Bytes{0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x5E}));
    // Transmit (DTR off, RTS on), frame, checksum, tail, purge the receive
    // side, receive (RTS off, DTR on), head, then transmit again.
    EXPECT_EQ(port.trace(), (std::vector<std::string>{"transmit", "write 6", "write 1", "purge receive", "receive",
                                                      "read 6", "transmit"}));
    // AnswerString keeps the whole answer, checksum included.
    EXPECT_EQ(bytesOf(line.AnswerString), withTeralCrc({1, 5, 2, 0, 0}));
    // The no-event answer is followed by the start pause only.
    EXPECT_EQ(clock.sleeps, (std::vector<int>{4}));
}

// With IsOneWriteFile the seven bytes go out in one write, and no six-byte write appears.
TEST_F(ExchangeSteps, OneWriteFileSendsFrameAndChecksumTogether) {
    line.IsOneWriteFile = true;
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    ASSERT_NE(port.find("write 7"), nullptr);
    EXPECT_EQ(port.find("write 6"), nullptr);
}

// A leftover transport error makes the exchange purge both sides right after switching to
// transmit. The recording port's purge also clears that error.
TEST_F(ExchangeSteps, PendingPlatformErrorPurgesBothSidesBeforeWriting) {
    port.setLastError(std::make_error_code(std::errc::io_error));
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    const auto t = port.trace();
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 3),
              (std::vector<std::string>{"transmit", "purge both", "write 6"}));
}

// StopBits code 0 means 10 bits per byte. Each counter reading moves the stepping clock one tick,
// so the measured gap is the first whole tick at or past 7891.67.
TEST_F(ExchangeSteps, TransmitTailAt9600BaudHoldsRtsForTailAndSevenByteTimes) {
    line.PortDC.BaudRate = 9600;
    line.PortDC.StopBits = 0;
    line.TailinUS = 400;
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    const PortOp* write = port.find("write 6");
    const PortOp* rtsOff = port.find("receive");
    ASSERT_NE(write, nullptr);
    ASSERT_NE(rtsOff, nullptr);
    // (400 + 200) us + 7 bytes x 10 bits / 9600 baud = 7891.67 us; the busy
    // loop leaves at the first counter reading at or past it.
    EXPECT_EQ(rtsOff->tick - write->tick, 7892);
}

// transmitTailTicks gives (tailUs + 200) µs plus bytes × bits per byte / baud, in counter ticks,
// with stop codes 0, 1 and 2 giving 10, 10.5 and 11 bits. In the last case: 600 000 + 256 × 10 ×
// 1e9 / 19200 ≈ 133 933 333 ticks at a 1 GHz counter.
TEST(TransmitTail, TicksByBaudStopBitsAndBytes) {
    struct Case {
        std::int64_t f;
        int tailUs;
        std::uint32_t baud;
        std::uint8_t stopCode;
        std::size_t bytes;
        double ticks;
    };
    const Case cases[] = {
        {1'000'000, 400, 9600, 0, 7, 600 + 7 * 10 * 1e6 / 9600},
        {1'000'000, 400, 9600, 1, 7, 600 + 7 * 10.5 * 1e6 / 9600},
        {1'000'000, 400, 9600, 2, 7, 600 + 7 * 11 * 1e6 / 9600},
        {1'000'000, 0, 115200, 0, 1, 200 + 10 * 1e6 / 115200},
        {1'000'000'000, 400, 19200, 0, 256, 600'000 + 256 * 10 * 1e9 / 19200},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(transmitTailTicks(c.f, c.tailUs, c.baud, c.stopCode, c.bytes), c.ticks, 1e-6 * c.ticks)
            << c.baud << " baud, stop code " << int(c.stopCode) << ", " << c.bytes << " bytes";
    }
}

// Polls and receipts take the plain timeout set, other requests the Cmd set. Expected values list
// ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
// WriteTotalTimeoutMultiplier and WriteTotalTimeoutConstant.
TEST_F(ExchangeSteps, ReadTimeoutsOfPollAndCommands) {
    line.IntervalTimeout = 7;
    line.TimeoutMultiplier = 2;
    line.TimeoutConstant = 0;
    line.TotalWriteConstant = 900;
    line.CmdIntervalTimeout = 3;
    line.CmdTimeoutMultiplier = 0;
    line.CmdTimeoutConstant = 600;
    line.CmdTotalWriteConstant = 800;
    // Marks address 9 as lost, which is what the last three cases turn on.
    line.PostLostDevice.set(9);

    struct Case {
        const char* name;
        TStringBytes request;
        int waitTimeOut;
        bool strong;
        platform::COMMTIMEOUTS expected;
    };
    // For a lost address: without strong the read gets 1 ms. Strong takes the call's own wait of
    // 250, or CmdTimeoutConstant 600 when that wait is 0.
    const Case cases[] = {
        {"poll: its own set, constant 0 -> 30", pollFrame(5), 0, false, {7, 2, 30, 0, 900}},
        {"receipt like a poll", receiptFrame(9), 0, false, {7, 2, 30, 0, 900}},
        {"command", typeAndVersionFrame(5), 0, false, {3, 0, 600, 0, 800}},
        {"command with its own wait", typeAndVersionFrame(5), 250, false, {3, 0, 250, 0, 800}},
        {"lost address: 1 ms", typeAndVersionFrame(9), 250, false, {3, 0, 1, 0, 800}},
        {"lost address, strong: the wait", typeAndVersionFrame(9), 250, true, {3, 0, 250, 0, 800}},
        {"lost address, strong, no wait", typeAndVersionFrame(9), 0, true, {3, 0, 600, 0, 800}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchangeTimeouts(line, c.request, c.waitTimeOut, c.strong), c.expected) << c.name;
    }
}

// A zero constant with interval 5 and multiplier 0 is raised to 30 ms. Interval -1 and a nonzero
// multiplier each leave the constant at 0.
TEST_F(ExchangeSteps, CommandReadNeverWaitsWithoutADeadline) {
    line.CmdTimeoutMultiplier = 0;
    line.CmdTimeoutConstant = 0;
    line.CmdIntervalTimeout = 5;
    EXPECT_EQ(exchangeTimeouts(line, typeAndVersionFrame(5), 0, false).ReadTotalTimeoutConstant, 30u);
    // The return-at-once read keeps its meaning.
    line.CmdIntervalTimeout = -1;
    EXPECT_EQ(exchangeTimeouts(line, typeAndVersionFrame(5), 0, false).ReadTotalTimeoutConstant, 0u);
    // A multiplier alone bounds the read.
    line.CmdIntervalTimeout = 0;
    line.CmdTimeoutMultiplier = 1;
    EXPECT_EQ(exchangeTimeouts(line, typeAndVersionFrame(5), 0, false).ReadTotalTimeoutConstant, 0u);
}

// No answer is queued, so the exchange fails. Only the timeout of its head read is checked here.
TEST_F(ExchangeSteps, LostAddressIsReadForOneMillisecond) {
    line.PostLostDevice.set(9);
    EXPECT_FALSE(NewSessionSend(line, typeAndVersionFrame(9), true, false, 0, false));
    const PortOp* t = port.find("read 6");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->waits.ReadTotalTimeoutConstant, 1u);
}

// A set-time request to the lost address gets the full 600 ms read even though the strong argument
// passed is false.
TEST_F(ExchangeSteps, SetTimeRequestToLostAddressIsStrong) {
    line.PostLostDevice.set(9);
    line.CmdTimeoutConstant = 600;
    NewSessionSend(line, setTimeFrame(9, ClockTime{}), true, false, 0, false);
    const PortOp* t = port.find("read 6");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->waits.ReadTotalTimeoutConstant, 600u);
}

// Each rejected answer: false, empty answer, no pause after the read, and
// the transmit direction restored only after a fault of the line itself.
TEST_F(ExchangeSteps, RejectedAnswersSleepNotAndRestoreDirectionOnlyForLineFaults) {
    struct Case {
        const char* name;
        Bytes wire;
        bool lineFault;
    };
    // XOR-ing the last byte spoils the checksum while leaving address, N and answer code intact.
    Bytes badCrc = withTeralCrc({1, 5, 2, 0, 0});
    badCrc.back() ^= 0x55;
    // Short, miscounted and bad-checksum answers and silence count as line faults. A wrong address
    // or a refused answer code do not.
    const Case cases[] = {
        {"partial answer", {1, 5, 2}, true},
        {"length byte disagrees", withTeralCrc({1, 6, 2, 0, 0}), true},
        {"bad checksum", badCrc, true},
        {"other address", withTeralCrc({2, 5, 2, 0, 0}), false},
        {"answer code refused", withTeralCrc({1, 5, 28, 0, 0}), false},
        {"silence", {}, true},
    };
    // A fresh clock and port per case keep each case's sleeps and trace apart.
    for (const Case& c : cases) {
        SteppingClock caseClock;
        RecordingTransport casePort(caseClock);
        line.FCommTeral = &casePort;
        line.clock = &caseClock;
        casePort.answer.assign(c.wire.begin(), c.wire.end());
        // A stale one-byte answer is planted to show that each rejection empties it.
        line.AnswerString = TStringBytes::of({9});
        EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false)) << c.name;
        EXPECT_TRUE(line.AnswerString.empty()) << c.name;
        EXPECT_TRUE(caseClock.sleeps.empty()) << c.name;
        const auto trace = casePort.trace();
        // The expected tail is taken after the last read that follows the first head read. For a
        // line fault it is a single "transmit", otherwise nothing.
        const auto read = std::find(trace.begin(), trace.end(), "read 6");
        ASSERT_NE(read, trace.end()) << c.name;
        const std::vector<std::string> after(read + 1, trace.end());
        const auto lastRead = std::find_if(after.begin(), after.end(), [](const std::string& s) {
            return s.rfind("read", 0) == 0;
        });
        const std::vector<std::string> tail(lastRead == after.end() ? after.begin() : lastRead + 1, after.end());
        const std::vector<std::string> expected =
            c.lineFault ? std::vector<std::string>{"transmit"} : std::vector<std::string>{};
        EXPECT_EQ(tail, expected) << c.name;
    }
}

// Answer code 4 marks an event answer, which is receipted after tmCONFIRMATION: 7 poll bytes and 7
// receipt bytes make 14.
TEST_F(ExchangeSteps, EventAnswerIsReceiptedAfterTheConfirmationPause) {
    line.tmCONFIRMATION = 2;
    line.StartTimeOut = 4;
    const Bytes event = withTeralCrc({1, 8, 4, 20, 3, 0, 0, 0});
    answerWith(event);
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_EQ(bytesOf(line.AnswerString), event);
    const Bytes all = port.written();
    const Bytes receipt = withTeralCrc({1, 6, 0, 3, 0, 1});
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(Bytes(all.begin() + 7, all.end()), receipt);
    // Confirmation pause before the receipt; the receipt reads nothing and
    // ends with the start pause.
    EXPECT_EQ(clock.sleeps, (std::vector<int>{2, 4}));
    const auto trace = port.trace();
    // The receipt adds no read, so there is still only the one head read.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "read 6"), 1);
}

// The fourth argument set to true skips the receipt, leaving just the poll's seven bytes.
TEST_F(ExchangeSteps, NoConfirmationAsked) {
    answerWith(withTeralCrc({1, 8, 4, 20, 3, 0, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, true, 0, false));
    EXPECT_EQ(port.written().size(), 7u);
}

// A frame to address 0 is never answered. The first sleep is 14: 10 frame bytes + StartTimeOut 4.
// PauseTotalCommand 20 follows, and 11 bytes go out with the checksum.
TEST_F(ExchangeSteps, BroadcastReadsNothingAndPauses) {
    line.StartTimeOut = 4;
    line.PauseTotalCommand = 20;
    ASSERT_TRUE(NewSessionSend(line, setTimeFrame(0, ClockTime{}), true, false, 0, false));
    for (const auto& op : port.ops) EXPECT_NE(op.what, "read");
    // 10 frame bytes + StartTimeOut, then the broadcast pause.
    EXPECT_EQ(clock.sleeps, (std::vector<int>{14, 20}));
    EXPECT_EQ(port.written().size(), 11u);
}

// PauseFromSession 5 is slept before the first port operation, as sleepsBefore = 1 on that
// operation shows.
TEST_F(ExchangeSteps, PauseBeforeExchange) {
    line.PauseFromSession = 5;
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    NewSessionSend(line, pollFrame(1), true, false, 0, false);
    ASSERT_FALSE(clock.sleeps.empty());
    EXPECT_EQ(clock.sleeps.front(), 5);
    EXPECT_EQ(port.ops.front().sleepsBefore, 1u);

    // Without waiting for a result there is no pause unless AllPause.
    SteppingClock c2;
    // With no result awaited, only the closing 4 remains; ALLPAUSE brings back the 5 in front of
    // it.
    RecordingTransport p2(c2);
    line.FCommTeral = &p2;
    line.clock = &c2;
    NewSessionSend(line, pollFrame(1), false, false, 0, false);
    EXPECT_EQ(c2.sleeps, (std::vector<int>{4}));
    line.ALLPAUSE = true;
    c2.sleeps.clear();
    NewSessionSend(line, pollFrame(1), false, false, 0, false);
    EXPECT_EQ(c2.sleeps, (std::vector<int>{5, 4}));
}

// A four-byte frame is refused before anything reaches the port.
TEST_F(ExchangeSteps, ShortRequestsAreNotSent) {
    EXPECT_FALSE(NewSessionSend(line, TStringBytes::of({1, 4, 0, 1}), true, false, 0, false));
    EXPECT_TRUE(port.written().empty());
}

// A counter frequency of 0 leaves no way to time the tail, so 0xFF idle bytes follow the frame:
// two of them, or one with OldNTTactic.
TEST_F(ExchangeSteps, WithoutCounterTheIdleByteFollowsTheFrame) {
    SteppingClock noCounter(0);
    RecordingTransport p(noCounter);
    line.FCommTeral = &p;
    line.clock = &noCounter;
    p.answer.assign({});
    NewSessionSend(line, pollFrame(1), false, false, 0, false);
    EXPECT_EQ(p.written(), (Bytes{1, 6, 0, 1, 0, 1, 0x5E, 0xFF, 0xFF}));
    p.ops.clear();
    line.OldNTTactic = true;
    NewSessionSend(line, pollFrame(1), false, false, 0, false);
    EXPECT_EQ(p.written(), (Bytes{1, 6, 0, 1, 0, 1, 0x5E, 0xFF}));
}

// With SmartPI the exchange never switches direction and skips the receive-side purge that
// normally follows the tail.
TEST_F(ExchangeSteps, SmartPiNeverSwitchesDirection) {
    line.SmartPI = true;
    answerWith(withTeralCrc({1, 5, 2, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    for (const auto& op : port.ops) {
        EXPECT_NE(op.what, "transmit");
        EXPECT_NE(op.what, "receive");
    }
    EXPECT_EQ(port.find("purge receive"), nullptr);
}

// kernel485 600 is 200 µs + TailinUS 400. When the driver takes the mode, the exchange drops its
// own direction switches. When it refuses, as a pty does, the switches stay.
TEST_F(ExchangeSteps, KernelRs485LeavesDirectionAndTailToTheDriverOnlyWhereItHasTheMode) {
    struct Case {
        bool setting;
        bool driverHasMode;
        std::vector<std::string> configure;  // after the line settings
        std::vector<std::string> exchange;
    };
    const std::vector<std::string> switched = {"transmit", "write 6",  "write 1",  "purge receive",
                                               "receive",  "read 6",   "transmit"};
    const Case cases[] = {
        // The driver's tail is the exchange's: 200 us + TailinUS 400.
        {true, true, {"kernel485 600"}, {"write 6", "write 1", "purge receive", "read 6"}},
        // A device without the mode (a pty): the exchange switches as ever.
        {true, false, {"kernel485 600"}, switched},
        // The setting off asks the driver nothing.
        {false, true, {}, switched},
    };
    for (const Case& c : cases) {
        SteppingClock caseClock;
        RecordingTransport p(caseClock);
        p.kernelModeAvailable = c.driverHasMode;
        line.FCommTeral = &p;
        line.clock = &caseClock;
        line.TailinUS = 400;
        line.KernelRS485 = c.setting;
        ASSERT_TRUE(ConfigureSerialPort(line, 9600));
        const auto configured = p.trace();
        ASSERT_FALSE(configured.empty());
        // The configure trace is compared from its second entry, after the line-settings step.
        EXPECT_EQ(std::vector<std::string>(configured.begin() + 1, configured.end()), c.configure) << c.setting;
        EXPECT_EQ(p.DirectionInKernel(), c.setting && c.driverHasMode);

        // The trace is cleared so the exchange is compared on its own, and a fresh answer is
        // queued for it.
        p.ops.clear();
        p.answer.assign({});
        const Bytes answer = withTeralCrc({1, 5, 2, 0, 0});
        p.answer.assign(answer.begin(), answer.end());
        ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
        EXPECT_EQ(p.trace(), c.exchange) << c.setting << c.driverHasMode;
        EXPECT_EQ(caseClock.sleeps, (std::vector<int>{4}));
        // Without the hold the purge follows the checksum at once; with it,
        // 7892 counter readings later.
        const PortOp* checksum = p.find("write 1");
        const PortOp* purge = p.find("purge receive");
        ASSERT_NE(checksum, nullptr);
        ASSERT_NE(purge, nullptr);
        // With the driver holding the tail there is no busy loop, so the purge comes within a few
        // ticks. Without it, about 7892 readings pass.
        if (p.DirectionInKernel()) {
            EXPECT_LT(purge->tick - checksum->tick, 10);
        } else {
            EXPECT_GT(purge->tick - checksum->tick, 7800);
        }
    }
}

// Only DeviceNotConnected on the write triggers reopenPort. A timed-out write fails without a
// reopen, so the count stays 1.
TEST_F(ExchangeSteps, DeviceGoneOnFirstWriteReopensThePort) {
    int reopens = 0;
    line.reopenPort = [&] {
        ++reopens;
        return true;
    };
    port.writeError = platform::SerialErrc::DeviceNotConnected;
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_EQ(reopens, 1);
    port.writeError = std::make_error_code(std::errc::timed_out);
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_EQ(reopens, 1);
}

// The port is found closed and reopenPort fails, so the exchange gives up before writing anything.
TEST_F(ExchangeSteps, ClosedPortIsReopenedFirst) {
    port.close();
    port.ops.clear();
    line.reopenPort = [&] { return false; };
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_TRUE(port.written().empty());
}

// An answer from address 3 carrying kEventClockRequest queues a set-time request addressed back to
// 3. FNoAcknowledge is set so no receipt follows.
TEST_F(ExchangeSteps, ClockRequestIsQueuedForTheAnsweringAddress) {
    std::vector<Bytes> queued;
    line.queueClockRequest = [&](const TStringBytes& f) { queued.push_back(bytesOf(f)); };
    line.FNoAcknowledge = true;
    answerWith(withTeralCrc({3, 8, 4, kEventClockRequest, 0, 0, 0, 0}));
    ASSERT_TRUE(NewSessionSend(line, pollFrame(3), true, false, 0, false));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0][0], 3);
    EXPECT_EQ(queued[0][3], kRequestSetTime);
}

// Request code 17 carries the key bytes, echoed back under answer code 18. No logged line may show
// them.
TEST_F(ExchangeSteps, KeyDeliveryNeverReachesTheLogInClear) {
    std::vector<std::string> lines;
    line.LogCommand = true;
    line.logLine = [&](const std::string& s) { lines.push_back(s); };
    // Key 0xA7 delivered to address 4; its echo carries it back.
    answerWith(withTeralCrc({4, 6, 18, 0xA7, 0xA7, 0}));
    ASSERT_TRUE(NewSessionSend(line, TStringBytes::of({4, 6, 0, 17, 0xA7, 0xA7}), true, false, 0, false));
    bool sawAnswer = false;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("A7"), std::string::npos) << l;
        if (l.find(":answer ") != std::string::npos) sawAnswer = true;
    }
    EXPECT_TRUE(sawAnswer);
    // For the request the bytes after the first four are masked. With the last flag set, as for
    // this answer, everything after the first three, checksum included, is masked. With the first
    // flag false nothing is masked.
    EXPECT_EQ(logFrameHex(std::vector<std::uint8_t>{4, 6, 0, 17, 0xA7, 0xA7}, true, false), "04 06 00 11 ** **");
    EXPECT_EQ(logFrameHex(std::vector<std::uint8_t>{4, 5, 18, 0xA7, 0x33}, true, true), "04 05 12 ** **");
    EXPECT_EQ(logFrameHex(std::vector<std::uint8_t>{1, 6, 0, 1}, false, false), "01 06 00 01");
}

}  // namespace
}  // namespace protocol::test
