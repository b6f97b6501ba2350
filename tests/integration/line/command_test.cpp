// Owners' commands on a real session over a pty against the line
// simulator: a queued command whose first answers are lost is sent again
// and answered through message 1037, the attempts visible in the
// simulator's frame log; a command never answered is reported empty after
// its last attempt.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <tuple>
#include <vector>

#include "line_test_util.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/command_queue.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "teral_sim/simulator_thread.h"

namespace {

using protocol::OwnerMessage;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

constexpr std::uint8_t kAddress = 5;
constexpr std::uint8_t kCode = 33;
constexpr std::uintptr_t kOwnerHandle = 1;

// A temporary folder for the link and the store.
struct TempFolder : line_test::TempFolder {
    TempFolder() : line_test::TempFolder("teral-cmd") {}
};

class CommandLine : public ::testing::Test {
protected:
    void start(std::vector<teral_sim::FaultRule> faults, std::uint8_t type = 4, int version = 159) {
        ASSERT_FALSE(dir.path().empty());
        teral_sim::SimConfig config;
        teral_sim::DeviceConfig d;
        d.address = kAddress;
        d.type = type;
        d.version = version;
        config.devices = {d};
        config.faults = std::move(faults);
        config.timing.answerDelayUs = 50000;
        teral_sim::SimulatorOptions options;
        options.link = dir.path() / "line";
        std::string error;
        sim = teral_sim::SimulatorThread::start(config, options, error);
        ASSERT_TRUE(sim) << error;

        const auto storePath = dir.path() / "store.ini";
        ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
        store = std::make_unique<platform::SettingsStore>(storePath);
        ASSERT_TRUE(store->writeString(platform::kSerialCommKey, options.link.string(), "COM4"));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "PauseFromSession", 0));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "TimeoutConstant", 300));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "CmdTimeoutConstant", 300));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "IntervalTimeout", 100));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "CmdIntervalTimeout", 100));
        protocol::TRSSessionOptions o;
        o.store = store.get();
        session = std::make_unique<protocol::TRSSession>(o);
        session->OnLoopMessage = [this](const OwnerMessage& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
            changed.notify_all();
        };
        session->OnAsynchAnswer = [this](const TLoopMessage& r) {
            std::lock_guard lock(mutex);
            answered.push_back(r);
            changed.notify_all();
        };
        session->FPSearchLostDevices = false;
        session->SetComPort(4);
        ASSERT_TRUE(session->OpenPort());
        ASSERT_TRUE(session->SearchAddress(kAddress));
    }

    void TearDown() override {
        session.reset();
        if (HasFailure() && sim) {
            for (const FrameRecord& r : sim->log().snapshot()) std::cerr << teral_sim::formatFrameRecord(r) << "\n";
            std::lock_guard lock(mutex);
            for (const auto& m : messages)
                std::cerr << "owner: " << m.message << "/" << m.reason << " @" << int(m.address) << "\n";
        }
    }

    bool waitFound() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                return m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonDeviceFound;
            });
        });
    }
    // Both the callback and the 1037 report that follows it.
    bool waitAnswer(int number) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(answered.begin(), answered.end(), [&](const auto& r) { return r.GUID == number; }) &&
                   std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
                       return m.message == protocol::kMsgCommandAnswer && m.value == number;
                   });
        });
    }
    TLoopMessage answerOf(int number) {
        std::lock_guard lock(mutex);
        for (const auto& r : answered)
            if (r.GUID == number) return r;
        return {};
    }
    std::vector<OwnerMessage> commandAnswers() {
        std::lock_guard lock(mutex);
        std::vector<OwnerMessage> out;
        for (const auto& m : messages)
            if (m.message == protocol::kMsgCommandAnswer) out.push_back(m);
        return out;
    }
    // The command frames the simulator heard.
    std::size_t commandsHeard(std::uint64_t after) {
        std::size_t n = 0;
        for (const FrameRecord& r : sim->log().since(after))
            n += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == kAddress && r.bytes[3] == kCode;
        return n;
    }
    // The answers the fault rule kept from the line (logged as notes with
    // the answer that was not sent).
    std::size_t answersDropped(std::uint64_t after) {
        std::size_t n = 0;
        for (const FrameRecord& r : sim->log().since(after))
            n += r.kind == FrameKind::Note && !r.bytes.empty() && r.bytes[0] == kAddress &&
                 r.note.find("не отправлен") != std::string::npos;
        return n;
    }
    // The last answer the device sent to the command.
    std::vector<std::uint8_t> commandAnswerSent(std::uint64_t after) {
        std::vector<std::uint8_t> out;
        bool afterCommand = false;
        for (const FrameRecord& r : sim->log().since(after)) {
            if (r.kind == FrameKind::Rx) afterCommand = r.bytes.size() >= 4 && r.bytes[3] == kCode;
            if (r.kind == FrameKind::Tx && afterCommand) out = r.bytes;
        }
        return out;
    }

    int queue() {
        const auto command = common::TStringBytes::of({kAddress, 7, 0, kCode, 1, 2, 3});
        return session->CommandRSS(kOwnerHandle, 2000, command, 0, nullptr,
                                   (std::int64_t{4} << 24) | (std::int64_t{kAddress} << 8), -1, 42);
    }

    TempFolder dir;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<protocol::TRSSession> session;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OwnerMessage> messages;
    std::vector<TLoopMessage> answered;
};

teral_sim::FaultRule dropCommandAnswers(std::uint32_t count) {
    teral_sim::FaultRule rule;
    rule.kind = teral_sim::FaultKind::Drop;
    rule.address = kAddress;
    rule.requestCode = kCode;
    rule.count = count;
    return rule;
}

TEST_F(CommandLine, LostAnswersAreResentAndTheAnswerReachesTheOwner) {
    start({dropCommandAnswers(2)});
    session->SetWork(true);
    const auto mark = sim->log().lastSeq();
    const int number = queue();
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    session->SetWork(false);

    // Sent three times; the first two answers never left the device.
    EXPECT_EQ(commandsHeard(mark), 3u);
    EXPECT_EQ(answersDropped(mark), 2u);
    const TLoopMessage r = answerOf(number);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(r.WParam, 42);
    EXPECT_EQ(r.Msg, 2000u);
    ASSERT_GE(r.Answer.size(), 5u);
    EXPECT_EQ(r.Answer, commandAnswerSent(mark));  // checksum included
    const auto reported = commandAnswers();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].value, number);
    EXPECT_EQ(reported[0].address, kAddress);
    EXPECT_EQ(reported[0].bytes, r.Answer);
    EXPECT_EQ(session->CmdCount.load(), 0);
}

TEST_F(CommandLine, UnansweredCommandIsReportedEmptyAfterItsLastAttempt) {
    start({dropCommandAnswers(0)});
    session->SetWork(true);
    const auto mark = sim->log().lastSeq();
    const int number = queue();
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    session->SetWork(false);

    EXPECT_EQ(commandsHeard(mark), 5u);
    EXPECT_EQ(answersDropped(mark), 5u);
    const TLoopMessage r = answerOf(number);
    EXPECT_EQ(r.attempts, 5);
    EXPECT_TRUE(r.Answer.empty());
    const auto reported = commandAnswers();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].bytes.empty());
}

TEST_F(CommandLine, KeyDeliveryOutlastsTheOrdinaryAttempts) {
    // Seven answers lost: an ordinary command would have given up after 5.
    teral_sim::FaultRule rule = dropCommandAnswers(7);
    rule.requestCode = protocol::kRequestKeyDelivery;
    start({rule});
    session->SetWork(true);
    ASSERT_TRUE(waitFound());
    const auto mark = sim->log().lastSeq();
    const auto delivery = common::TStringBytes::of({kAddress, 5, 0, protocol::kRequestKeyDelivery, 0x5A});
    const int number = session->CommandRSS(kOwnerHandle, 2000, delivery, 0, nullptr, std::int64_t{kAddress} << 8, 0, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    session->SetWork(false);

    std::size_t sent = 0;
    for (const FrameRecord& r : sim->log().since(mark))
        sent += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestKeyDelivery;
    EXPECT_EQ(sent, 8u);
    const TLoopMessage r = answerOf(number);
    EXPECT_EQ(r.attempts, 8);
    EXPECT_FALSE(r.IsInfinity);
    ASSERT_GE(r.Answer.size(), 4u);
    EXPECT_EQ(r.Answer[2], protocol::kAnswerKeyDelivery);
    EXPECT_EQ(r.Answer[3], 0x5A);  // the key echoed: delivered, not queued again
    EXPECT_EQ(session->CmdCount.load(), 0);
}

// The set-time frames the simulator heard from the session.
std::size_t setTimesHeard(teral_sim::SimulatorThread& sim) {
    std::size_t n = 0;
    for (const FrameRecord& r : sim.log().snapshot())
        n += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == kAddress &&
             r.bytes[3] == protocol::kRequestSetTime;
    return n;
}

class ClockRequest : public CommandLine, public ::testing::WithParamInterface<std::tuple<int, int, bool>> {};

TEST_P(ClockRequest, IsAnsweredWithASetTimeWhereTheDeviceTakesIt) {
    const auto [type, version, expected] = GetParam();
    start({}, static_cast<std::uint8_t>(type), version);
    // The device back in the schedule first: nothing is queued for an
    // address still in the lost set.
    session->SetWork(true);
    ASSERT_TRUE(waitFound());
    teral_sim::ScriptedEvent clock;
    clock.eventCode = protocol::kEventClockRequest;
    ASSERT_TRUE(sim->simulator().queueEvent(kAddress, clock));
    // The event's receipt, then a few more polls: a set-time frame, when
    // queued, goes out at the first stop between polls.
    const auto waitFor = [&](std::size_t receipts) {
        return sim->log().waitFor(
            0,
            [&](const std::vector<FrameRecord>& rs) {
                std::size_t polls = 0;
                bool receipt = false;
                for (const auto& r : rs) {
                    if (r.kind != FrameKind::Rx || r.bytes.size() < 4) continue;
                    receipt = receipt || r.bytes[3] == protocol::kRequestReceipt;
                    polls += receipt && r.bytes[3] == protocol::kRequestPoll;
                }
                return polls >= receipts;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(20));
    };
    ASSERT_TRUE(waitFor(3));
    session->SetWork(false);
    EXPECT_EQ(setTimesHeard(*sim), expected ? 1u : 0u);
    EXPECT_TRUE(commandAnswers().empty());  // nobody waits for its answer
    EXPECT_EQ(session->CmdCount.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, ClockRequest,
                         ::testing::Values(std::make_tuple(4, 159, true), std::make_tuple(2, 159, true),
                                           std::make_tuple(2, 158, false), std::make_tuple(1, 200, false)));

}  // namespace
