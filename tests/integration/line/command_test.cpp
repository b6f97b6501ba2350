// Owners' commands on a real session over a pty against the line
// simulator: a queued command whose first answers are lost is sent again
// and answered through message 1037, the attempts visible in the
// simulator's frame log; a command never answered is reported empty after
// its last attempt.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/command_queue.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "support/session_line.h"
#include "teral_sim/simulator_thread.h"

namespace {

using protocol::OwnerMessage;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

constexpr std::uint8_t kAddress = 5;
constexpr std::uint8_t kCommandCode = session_line::kCode;
constexpr std::uintptr_t kOwnerHandle = session_line::kOwnerHandle;

// One device at kAddress, searched before the test, with a wider pause
// before its answers than the other session tests give.
class CommandLine : public session_line::SessionLineTest {
protected:
    void start(std::vector<teral_sim::FaultRule> faults, std::uint8_t type = 4, int version = 159) {
        teral_sim::SimConfig config;
        config.devices = {session_line::deviceOfType(kAddress, type, version)};
        config.faults = std::move(faults);
        config.timing.answerDelayUs = 50000;
        startWith(config);
    }

    bool waitFound() { return SessionLineTest::waitFound({kAddress}); }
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
            n += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == kAddress && r.bytes[3] == kCommandCode;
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
            if (r.kind == FrameKind::Rx) afterCommand = r.bytes.size() >= 4 && r.bytes[3] == kCommandCode;
            if (r.kind == FrameKind::Tx && afterCommand) out = r.bytes;
        }
        return out;
    }

    int queue() { return queueCommand(kAddress, 42); }
};

teral_sim::FaultRule dropCommandAnswers(std::uint32_t count) {
    teral_sim::FaultRule rule;
    rule.kind = teral_sim::FaultKind::Drop;
    rule.address = kAddress;
    rule.requestCode = kCommandCode;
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
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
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
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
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
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, ClockRequest,
                         ::testing::Values(std::make_tuple(4, 159, true), std::make_tuple(2, 159, true),
                                           std::make_tuple(2, 158, false), std::make_tuple(1, 200, false)));

}  // namespace
