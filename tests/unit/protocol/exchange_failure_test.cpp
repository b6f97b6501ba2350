// How an exchange fails: an exception inside it is logged and gives an
// unanswered request, and a refused answer leaves its check's code where
// the caller can read it.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange_fake_line.h"
#include "frame_test_util.h"
#include "protocol/device_requests.h"
#include "protocol/frame_error.h"
#include "protocol/session_send.h"

namespace protocol::test {
namespace {

using common::TStringBytes;

// The recording transport, with a thrower that may be set on writes and on
// reads (a transport whose own code fails in the middle of an exchange).
class ThrowingTransport final : public TCommTeralAbstract {
public:
    explicit ThrowingTransport(SteppingClock& clock) : TCommTeralAbstract(nullptr), inner(clock) {}

    TransportProperties properties() const noexcept override { return inner.properties(); }
    bool open(const std::string& name) override { return inner.open(name); }
    void close() noexcept override { inner.close(); }
    bool isOpen() const noexcept override { return inner.isOpen(); }
    bool configure(const platform::DCB& dcb) override { return inner.configure(dcb); }
    bool write(std::span<const std::uint8_t> frame, const LineWaits& waits) override {
        if (onWrite) onWrite();
        return inner.write(frame, waits);
    }
    std::size_t readAnswer(std::span<std::uint8_t> into, const LineWaits& waits) override {
        if (onRead) onRead();
        return inner.readAnswer(into, waits);
    }
    bool setTransmit(bool transmit) override { return inner.setTransmit(transmit); }
    bool purge(PurgeSides sides) override { return inner.purge(sides); }
    std::error_code lastError() const override { return inner.lastError(); }
    void cancel() noexcept override {}
    void resetCancel() noexcept override {}

    RecordingTransport inner;
    std::function<void()> onWrite;
    std::function<void()> onRead;
};

class ExchangeFailure : public ::testing::Test {
protected:
    ExchangeFailure() : port(clock) {
        line.FCommTeral = &port;
        line.clock = &clock;
        line.logLine = [this](const std::string& text) { logged.push_back(text); };
    }

    void answerWith(const Bytes& wire) { port.inner.answer.assign(wire.begin(), wire.end()); }

    SteppingClock clock;
    ThrowingTransport port;
    SessionLine line;
    std::vector<std::string> logged;
};

// Whatever is thrown and wherever: false, no answer, one log line saying
// what was thrown, even with the command log off; the line works on after.
TEST_F(ExchangeFailure, ExceptionInsideTheExchangeIsLoggedAndGivesFalse) {
    struct Case {
        const char* name;
        bool onWrite;  // else on the read of the answer
        std::function<void()> thrower;
        std::string logLine;
    };
    const Case cases[] = {
        {"std exception on write", true, [] { throw std::runtime_error("запись сорвалась"); },
         "Исключение в обмене: запись сорвалась"},
        {"std exception on read", false, [] { throw std::length_error("answer buffer"); },
         "Исключение в обмене: answer buffer"},
        {"bad_alloc on write", true, [] { throw std::bad_alloc(); }, "Исключение в обмене: std::bad_alloc"},
        {"not an std exception", false, [] { throw 42; }, "Исключение в обмене: неизвестное"},
    };
    for (const Case& c : cases) {
        logged.clear();
        port.onWrite = nullptr;
        port.onRead = nullptr;
        if (c.onWrite)
            port.onWrite = c.thrower;
        else
            port.onRead = c.thrower;
        answerWith(withTeralCrc({1, 5, 2, 0, 0}));
        line.AnswerString = TStringBytes::of({9});

        bool ok = true;
        EXPECT_NO_THROW(ok = NewSessionSend(line, pollFrame(1), true, false, 0, false)) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(line.AnswerString.empty()) << c.name;
        EXPECT_FALSE(line.LastAnswerCode) << c.name;
        EXPECT_EQ(logged, std::vector<std::string>{c.logLine}) << c.name;

        port.onWrite = nullptr;
        port.onRead = nullptr;
        answerWith(withTeralCrc({1, 5, 2, 0, 0}));
        EXPECT_TRUE(NewSessionSend(line, pollFrame(1), true, false, 0, false)) << c.name << ", then";
        EXPECT_EQ(bytesOf(line.AnswerString), withTeralCrc({1, 5, 2, 0, 0})) << c.name << ", then";
    }
}

TEST_F(ExchangeFailure, LogThatThrowsStillLeavesNothingToTheCaller) {
    line.logLine = [](const std::string&) { throw std::runtime_error("disk full"); };
    port.onWrite = [] { throw std::runtime_error("write"); };
    bool ok = true;
    EXPECT_NO_THROW(ok = NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_FALSE(ok);
}

// One line through a run of answers: each refusal leaves its own code, an
// accepted answer or an exchange that reads nothing clears it.
TEST_F(ExchangeFailure, RefusedAnswerLeavesItsCheckCode) {
    Bytes badCrc = withTeralCrc({1, 5, 2, 0, 0});
    badCrc.back() ^= 0x55;
    struct Case {
        const char* name;
        Bytes wire;
        bool wait;
        std::error_code code;
    };
    const std::error_code accepted{};
    const Case cases[] = {
        {"bad checksum", badCrc, true, FrameErrc::BadChecksum},
        {"accepted", withTeralCrc({1, 5, 2, 0, 0}), true, accepted},
        {"other address", withTeralCrc({2, 5, 2, 0, 0}), true, FrameErrc::WrongAddress},
        {"answer code refused", withTeralCrc({1, 5, 28, 0, 0}), true, FrameErrc::AnswerCodeRefused},
        {"not waited for", {}, false, accepted},
        {"partial answer", {1, 5, 2}, true, FrameErrc::WrongCount},
        {"length byte disagrees", withTeralCrc({1, 6, 2, 0, 0}), true, FrameErrc::WrongCount},
        {"silence", {}, true, FrameErrc::WrongCount},
        {"accepted after silence", withTeralCrc({1, 5, 2, 0, 0}), true, accepted},
    };
    for (const Case& c : cases) {
        answerWith(c.wire);
        const bool ok = NewSessionSend(line, pollFrame(1), c.wait, false, 0, false);
        EXPECT_EQ(ok, !c.code) << c.name;
        EXPECT_EQ(line.LastAnswerCode, c.code) << c.name << ": " << line.LastAnswerCode.message();
    }
    // No refusal is an exception: nothing of that kind was logged.
    for (const std::string& l : logged) EXPECT_EQ(l.find("Исключение"), std::string::npos) << l;
}

TEST_F(ExchangeFailure, ExchangeWithoutTransportClearsTheCode) {
    answerWith(withTeralCrc({2, 5, 2, 0, 0}));
    ASSERT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    ASSERT_EQ(line.LastAnswerCode, FrameErrc::WrongAddress);
    line.FCommTeral = nullptr;
    EXPECT_FALSE(NewSessionSend(line, pollFrame(1), true, false, 0, false));
    EXPECT_FALSE(line.LastAnswerCode);
}

}  // namespace
}  // namespace protocol::test
