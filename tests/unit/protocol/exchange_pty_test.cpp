// NewSessionSend through the real serial transport, over a pty whose far
// end the test answers by hand.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "frame_test_util.h"
#include "platform/settings_store.h"
#include "protocol/comm_teral.h"
#include "protocol/device_requests.h"
#include "protocol/session_send.h"
#include "pty_peer.h"

namespace protocol::test {
namespace {

class ExchangeOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.ok());
        port.port().setLogSink([](const std::string&) {});
        line.FCommTeral = &port;
        line.clock = &clock;
        line.PauseFromSession = 0;
        line.TimeoutConstant = 3000;
        line.CmdTimeoutConstant = 3000;
        // A partial answer ends 100 ms after its last byte, not at the total.
        line.IntervalTimeout = 100;
        line.CmdIntervalTimeout = 100;
        ASSERT_TRUE(OpenLinePort(line, peer.slave(), 9600));
    }

    // The far end: reads one request of `requestBytes`, answers `answer`
    // the way a device does, after the sender has released the line (the
    // sender purges its receive side when the transmit tail ends, so an
    // answer that came sooner would be lost, as on a real line).
    std::future<Bytes> answerOnce(std::size_t requestBytes, Bytes answer) {
        return std::async(std::launch::async, [this, requestBytes, answer] {
            Bytes got = peer.receive(requestBytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!answer.empty()) peer.send(answer);
            return got;
        });
    }

    PtyPeer peer;
    platform::SettingsStore store{std::string(::testing::TempDir()) + "/exchange-pty-store.ini"};
    TComTeral port{nullptr, &store};
    SteadyExchangeClock clock;
    SessionLine line;
};

TEST_F(ExchangeOverPty, PollAndItsAnswer) {
    const Bytes answer = withTeralCrc({1, 5, 2, 0, 0});
    auto far = answerOnce(7, answer);
    ASSERT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_EQ(far.get(), (Bytes{0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x5E}));
    EXPECT_EQ(bytesOf(line.AnswerString), answer);
}

TEST_F(ExchangeOverPty, LongAnswerIsReadByItsLengthByte) {
    Bytes body{1, 21, 28};
    for (int i = 0; i < 18; ++i) body.push_back(static_cast<std::uint8_t>(i));
    const Bytes answer = withTeralCrc(body);
    auto far = answerOnce(7, answer);
    ASSERT_TRUE(NewSessionSend(line, analogueFrame(1, 3), true, false, 0, false));
    far.get();
    EXPECT_EQ(bytesOf(line.AnswerString), answer);
}

TEST_F(ExchangeOverPty, PartialAnswerIsFalse) {
    auto far = answerOnce(7, {1, 5, 2});
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    far.get();
    EXPECT_TRUE(line.AnswerString.empty());
}

TEST_F(ExchangeOverPty, BroadcastReadsNothing) {
    auto far = answerOnce(11, {});
    ASSERT_TRUE(NewSessionSend(line, setTimeFrame(0, ClockTime{}), true, false, 0, false));
    EXPECT_EQ(far.get().size(), 11u);
    EXPECT_TRUE(line.AnswerString.empty());
}

TEST_F(ExchangeOverPty, FarEndGoneReopensThePort) {
    int reopens = 0;
    line.reopenPort = [&] {
        ++reopens;
        return OpenLinePort(line, peer.slave(), 9600);
    };
    peer.close();
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_EQ(reopens, 1);
}

TEST_F(ExchangeOverPty, PlatformErrorIsKeptUntilAPurge) {
    EXPECT_FALSE(port.lastError());
    port.cancel();
    std::uint8_t buf[6];
    const LineWaits atOnce{platform::MAXDWORD, 0, 0, 0, 0};
    EXPECT_EQ(port.readAnswer(buf, atOnce), 0u);
    port.resetCancel();
    EXPECT_EQ(port.lastError(), std::errc::operation_canceled);
    // Later successes leave it, as a thread's last error stays.
    EXPECT_TRUE(port.setTransmit(true));
    EXPECT_EQ(port.readAnswer(buf, atOnce), 0u);
    EXPECT_TRUE(port.lastError());
    EXPECT_TRUE(port.purge(PurgeSides::Both));
    EXPECT_FALSE(port.lastError());
}

}  // namespace
}  // namespace protocol::test
