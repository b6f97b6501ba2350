// NewSessionSend through the real serial transport on a pty, against the
// line simulator: exact bytes both ways, receipts, held events, every kind
// of rejected answer, broadcasts, and a line that goes away and comes back.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/comm_teral.h"
#include "protocol/crc8.h"
#include "protocol/device_protection.h"
#include "protocol/device_requests.h"
#include "protocol/rs_session.h"
#include "protocol/session_send.h"
#include "protocol/session_settings.h"
#include "support/session_line.h"
#include "teral_sim/simulator_thread.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using common::TStringBytes;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

Bytes withCrc(Bytes frame) {
    frame.push_back(protocol::teralCrc8(frame));
    return frame;
}

Bytes bytesOf(const TStringBytes& s) { return s.AsBytes(); }

// A temporary folder for the link and the store.
struct TempFolder : testutil::TempDir {
    TempFolder() : testutil::TempDir("teral-line") {}
};

class FixedNonce final : public protocol::NonceSource {
public:
    std::uint8_t nextNonce() noexcept override { return 0x21; }
};

teral_sim::DeviceConfig exchangeDevice(std::uint8_t address, std::uint8_t type = 4, int version = 159) {
    teral_sim::DeviceConfig d;
    d.address = address;
    d.type = type;
    d.version = version;
    return d;
}

class LineExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        teral_sim::SimConfig config;
        config.devices = {exchangeDevice(1), exchangeDevice(2, 14, 102), exchangeDevice(5, 16, 104)};
        config.devices[2].key = 0x5A;
        config.devices[2].analogue = {{3, 77}};
        // A wide pause before answering: the master purges its receive side
        // when its transmit tail ends, and on a loaded machine (two cores
        // shared by builds and ctest -j2) the master's thread can be held
        // off for tens of milliseconds between its write and that purge.
        config.timing.answerDelayUs = 100000;
        teral_sim::SimulatorOptions options;
        options.link = dir.path() / "line";
        std::string error;
        sim = teral_sim::SimulatorThread::start(config, options, error);
        ASSERT_TRUE(sim) << error;

        port.port().setLogSink([](const std::string&) {});
        line.FCommTeral = &port;
        line.clock = &clock;
        line.PauseFromSession = 0;
        line.TimeoutConstant = 3000;
        line.CmdTimeoutConstant = 3000;
        // A short answer ends 300 ms after its last byte, not at the total.
        line.IntervalTimeout = 300;
        line.CmdIntervalTimeout = 300;
        ASSERT_TRUE(protocol::OpenLinePort(line, sim->linePath(), 9600));
    }

    void TearDown() override {
        if (HasFailure() && sim) {
            for (const FrameRecord& r : sim->log().snapshot()) std::cerr << teral_sim::formatFrameRecord(r) << "\n";
        }
    }

    // The frames the simulator logged since `after`, of one kind.
    std::vector<Bytes> frames(std::uint64_t after, FrameKind kind) {
        std::vector<Bytes> out;
        for (const FrameRecord& r : sim->log().since(after))
            if (r.kind == kind) out.push_back(r.bytes);
        return out;
    }
    // Waits (with a deadline) until the simulator has logged `count` frames
    // of that kind since `after`: a receipt is written before the simulator
    // has read it.
    bool waitFrames(std::uint64_t after, FrameKind kind, std::size_t count) {
        return sim->log().waitFor(
            after,
            [&](const std::vector<FrameRecord>& rs) {
                std::size_t n = 0;
                for (const auto& r : rs) n += r.kind == kind;
                return n >= count;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(5));
    }

    TempFolder dir;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    platform::SettingsStore store{std::filesystem::temp_directory_path() / "teral-line-unused-store.ini"};
    protocol::TComTeral port{nullptr, &store};
    protocol::SteadyExchangeClock clock;
    protocol::SessionLine line;
};

TEST_F(LineExchange, PollAndItsAnswerWithTheExactBytes) {
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false));
    ASSERT_TRUE(waitFrames(mark, FrameKind::Tx, 1));
    EXPECT_EQ(frames(mark, FrameKind::Rx), (std::vector<Bytes>{{0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x5E}}));
    const std::vector<Bytes> tx = frames(mark, FrameKind::Tx);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0], withCrc({1, 5, 2, 0, 0}));
    EXPECT_EQ(bytesOf(line.AnswerString), tx[0]);
}

TEST_F(LineExchange, TypeAndVersionAnswer) {
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::typeAndVersionFrame(2), true, false, 0, false));
    const protocol::DeviceIdentity id = protocol::parseTypeAndVersionAnswer(line.AnswerString);
    EXPECT_EQ(id.typeCode, 14);
    EXPECT_EQ(id.version, 102);
}

TEST_F(LineExchange, EventIsReceiptedAndTheReceiptIsNotAnswered) {
    teral_sim::ScriptedEvent event;
    event.answerCode = 4;
    event.eventCode = 26;
    event.zone = 1;
    ASSERT_TRUE(sim->simulator().queueEvent(1, event));
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], 4);
    EXPECT_EQ(line.AnswerString[4], 26);
    ASSERT_TRUE(waitFrames(mark, FrameKind::Rx, 2));
    const std::vector<Bytes> rx = frames(mark, FrameKind::Rx);
    EXPECT_EQ(rx[1], withCrc({1, 6, 0, 3, 0, 1}));
    // Only the event answer went back; the receipt got nothing (an answer
    // would have come 100 ms after it).
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(frames(mark, FrameKind::Tx).size(), 1u);
    EXPECT_EQ(sim->simulator().deviceState(1)->heldEvents, 0u);

    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], protocol::kAnswerNoEvent);
}

TEST_F(LineExchange, HeldEventIsRepeatedUntilItsReceipt) {
    teral_sim::ScriptedEvent event;
    event.answerCode = 12;
    event.eventCode = 40;
    event.zone = 2;
    ASSERT_TRUE(sim->simulator().queueEvent(5, event));
    line.Keys.Keys[5] = 0x5A;
    FixedNonce nonce;
    line.nonces = &nonce;
    for (int i = 0; i < 3; ++i) {
        TStringBytes poll = protocol::pollFrame(5);
        protocol::CryptString(poll, true, line.Keys, nonce);
        ASSERT_TRUE(protocol::NewSessionSend(line, poll, true, /*NoSendConfirmation*/ true, 0, false)) << i;
        EXPECT_EQ(line.AnswerString[3], 12) << i;
        EXPECT_EQ(line.AnswerString[4], 40) << i;
    }
    TStringBytes poll = protocol::pollFrame(5);
    protocol::CryptString(poll, true, line.Keys, nonce);
    ASSERT_TRUE(protocol::NewSessionSend(line, poll, true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], 12);
    poll = protocol::pollFrame(5);
    protocol::CryptString(poll, true, line.Keys, nonce);
    ASSERT_TRUE(protocol::NewSessionSend(line, poll, true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], protocol::kAnswerNoEvent);
}

TEST_F(LineExchange, ProtectedAnalogueValueIsUnmasked) {
    line.Keys.Keys[5] = 0x5A;
    FixedNonce nonce;
    TStringBytes request = protocol::analogueFrame(5, 3);
    ASSERT_TRUE(protocol::CryptString(request, true, line.Keys, nonce));
    ASSERT_TRUE(protocol::NewSessionSend(line, request, true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], protocol::kAnswerAnalogue);
    EXPECT_EQ(line.AnswerString[5], 77);
}

TEST_F(LineExchange, RejectedAnswersAreFalseAndEmpty) {
    struct Case {
        const char* name;
        teral_sim::FaultRule rule;
        std::uint8_t answerCodeOfEvent;  // 0 = plain poll answer
    };
    auto rule = [](teral_sim::FaultKind kind, std::uint8_t keep = 3) {
        teral_sim::FaultRule r;
        r.kind = kind;
        r.keepBytes = keep;
        return r;
    };
    const Case cases[] = {
        {"partial answer", rule(teral_sim::FaultKind::Truncate, 3), 0},
        {"length: 7 of 9 bytes", rule(teral_sim::FaultKind::Truncate, 7), 4},
        {"checksum", rule(teral_sim::FaultKind::Corrupt), 0},
        {"address", rule(teral_sim::FaultKind::WrongAddress), 0},
        {"answer code", rule(teral_sim::FaultKind::WrongCode), 0},
        {"no answer", rule(teral_sim::FaultKind::Drop), 0},
    };
    // Answers come within ~110 ms; the silent case need not wait 3 s.
    line.TimeoutConstant = 500;
    for (const Case& c : cases) {
        sim->simulator().clearFaults();
        sim->simulator().addFault(c.rule);
        if (c.answerCodeOfEvent) {
            teral_sim::ScriptedEvent event;
            event.answerCode = c.answerCodeOfEvent;
            event.eventCode = 26;
            event.zone = 1;
            event.extra = {1, 2};
            ASSERT_TRUE(sim->simulator().queueEvent(1, event));
        }
        const auto mark = sim->log().lastSeq();
        line.AnswerString = TStringBytes::of({1});
        EXPECT_FALSE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false)) << c.name;
        EXPECT_TRUE(line.AnswerString.empty()) << c.name;
        // The request went out; no receipt follows a rejected answer.
        EXPECT_EQ(frames(mark, FrameKind::Rx).size(), 1u) << c.name;
    }
    sim->simulator().clearFaults();
    // The line works on after all of them (the held event comes again).
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false));
    EXPECT_EQ(line.AnswerString[3], 4);
}

TEST_F(LineExchange, BroadcastReadsNothing) {
    const auto mark = sim->log().lastSeq();
    line.PauseTotalCommand = 10;
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::setTimeFrame(0, protocol::localClockNow()), true, false, 0,
                                         false));
    EXPECT_TRUE(line.AnswerString.empty());
    ASSERT_TRUE(waitFrames(mark, FrameKind::Rx, 1));
    EXPECT_EQ(frames(mark, FrameKind::Rx)[0][3], protocol::kRequestSetTime);
    // A poll right after it gets its own answer, not a stray one.
    ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(2), true, false, 0, false));
    EXPECT_EQ(line.AnswerString[1], 2);
    // The simulator notes its answer after writing it: wait for the note.
    ASSERT_TRUE(waitFrames(mark, FrameKind::Tx, 1));
    EXPECT_EQ(frames(mark, FrameKind::Tx).size(), 1u);
}

// A pty has no RS-485 mode in its driver: the line that asks for it says so
// once, switches RTS itself as before, and its polls go through unchanged.
TEST_F(LineExchange, KernelRs485OnAPtyFallsBackToTheExchangeSwitching) {
    platform::SettingsStore settings(dir.path() / "store.ini");
    ASSERT_TRUE(settings.writeDword(protocol::kLineSettingsKey, "KernelRS485", 1));
    const protocol::SessionSettingsRead read = protocol::readSessionSettings(settings);
    ASSERT_TRUE(read.keyOpened);
    line.KernelRS485 = read.values.KernelRS485;
    ASSERT_TRUE(line.KernelRS485);

    std::vector<std::string> said;
    port.port().setLogSink([&said](const std::string& text) { said.push_back(text); });
    ASSERT_TRUE(protocol::OpenLinePort(line, sim->linePath(), 9600));
    EXPECT_FALSE(port.DirectionInKernel());
    EXPECT_FALSE(port.lastError());
    ASSERT_TRUE(protocol::OpenLinePort(line, sim->linePath(), 9600));
    int rs485 = 0;
    for (const auto& text : said) rs485 += text.find("RS-485") != std::string::npos;
    EXPECT_EQ(rs485, 1);

    for (int round = 0; round < 2; ++round) {
        const auto mark = sim->log().lastSeq();
        ASSERT_TRUE(protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false)) << round;
        ASSERT_TRUE(waitFrames(mark, FrameKind::Tx, 1));
        EXPECT_EQ(frames(mark, FrameKind::Rx), (std::vector<Bytes>{{0x01, 0x06, 0x00, 0x01, 0x00, 0x01, 0x5E}}));
        EXPECT_EQ(bytesOf(line.AnswerString), withCrc({1, 5, 2, 0, 0}));
    }
    port.port().setLogSink([](const std::string&) {});
}

// The simulator closes its side and opens a new one at the same link: the
// session's failed write reopens the port, and exchanges go on.
TEST(LineReopen, SessionReopensThePortWhenTheLineComesBack) {
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    teral_sim::SimConfig config;
    config.devices = {exchangeDevice(3)};
    config.timing.answerDelayUs = 100000;
    teral_sim::SimulatorOptions options;
    options.link = dir.path() / "line";
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, options, error);
    ASSERT_TRUE(sim) << error;

    const auto storePath = dir.path() / "store.ini";
    ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
    platform::SettingsStore store(storePath);
    ASSERT_TRUE(store.writeString(platform::kSerialCommKey, options.link.string(), "COM4"));
    ASSERT_TRUE(store.writeDword(protocol::kLineSettingsKey, "PauseFromSession", 0));
    ASSERT_TRUE(store.writeDword(protocol::kLineSettingsKey, "TimeoutConstant", 3000));
    ASSERT_TRUE(store.writeDword(protocol::kLineSettingsKey, "IntervalTimeout", 300));
    protocol::TRSSessionOptions o;
    o.store = &store;
    protocol::TRSSession session(o);
    session.SetComPort(4);
    ASSERT_TRUE(session.OpenPort());
    ASSERT_TRUE(session.NewSessionSend(protocol::pollFrame(3), true));

    const auto reopensBefore = sim->simulator().stats().reopens;
    sim->simulator().reopen(std::chrono::milliseconds(50));
    // The old line answers no more; each failed exchange tries to reopen,
    // and once the new line is there an exchange works again.
    bool back = false;
    int failures = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (session.NewSessionSend(protocol::pollFrame(3), true) && sim->simulator().stats().reopens > reopensBefore) {
            back = true;
            break;
        }
        ++failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(back);
    EXPECT_GE(failures, 1);
    EXPECT_EQ(session.AnswerString[3], protocol::kAnswerNoEvent);
}

}  // namespace
