// Session keys on a real session over a pty against the line simulator:
// a key agreed and then used (protected, masked frames in the simulator's
// frame log, still answered), a proposal echoed wrongly (key stays 0,
// the proposal comes back next round and holds the address's commands),
// protection switched off, keys dropped by a background search, a
// proposal to a lost address dropped, and broadcast frames that nobody
// waits for.

#include "support/session_line.h"

namespace {

using namespace session_line;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

class SessionKeys : public SessionLineTest {};

// Queued (between polls) and sent at once (the loop parked).
class KeyProposal : public SessionKeys, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyProposal, AgreedKeyProtectsTheTrafficAndTheDeviceStillAnswers) {
    const bool inLoop = GetParam();
    start({device(kFirst), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    const auto mark = sim->log().lastSeq();
    EXPECT_EQ(session->AproachingNewCryptCode(kFirst, false, inLoop), 1);
    ASSERT_TRUE(waitProtectedExchange(mark, kFirst, protocol::kRequestPoll));
    session->SetWork(false);

    const std::uint8_t key = deviceKey(kFirst);
    EXPECT_GE(key, 1);
    EXPECT_LE(key, 250);
    EXPECT_EQ(session->Keys.key(kFirst), key);
    EXPECT_EQ(session->Keys.key(kSecond), 0);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 1u);
    // The proposal went out plain (no key before it); every later frame to
    // the address is protected and its data masked with key xor nonce.
    std::size_t protectedPolls = 0;
    bool afterProposal = false;
    for (const FrameRecord& r : sim->log().since(mark)) {
        if (isRx(r, kSecond)) {
            EXPECT_EQ(r.bytes[0] & kProtected, 0) << "the other device has no key";
        }
        if (!isRx(r, kFirst)) continue;
        if (requestIs(r, protocol::kRequestKeyDelivery)) {
            EXPECT_EQ(r.bytes[0], kFirst) << "a plain proposal";
            afterProposal = true;
            continue;
        }
        if (!afterProposal) continue;
        ASSERT_EQ(r.bytes[0], kFirst | kProtected) << teral_sim::formatFrameRecord(r);
        const std::uint8_t nonce = r.bytes[2];
        EXPECT_NE(nonce, 0);
        if (requestIs(r, protocol::kRequestPoll)) {
            ++protectedPolls;
            EXPECT_EQ(r.bytes[3], protocol::kRequestPoll ^ key ^ nonce);
        }
    }
    EXPECT_GE(protectedPolls, 1u);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
}

TEST_P(KeyProposal, WrongEchoLeavesTheKeyAtZero) {
    const bool inLoop = GetParam();
    start({device(kFirst, false)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    // Queued: one proposal queued; at once: none confirmed.
    EXPECT_EQ(session->AproachingNewCryptCode(kFirst, false, inLoop), inLoop ? 1 : 0);
    if (inLoop) {
        // Unconfirmed: proposed again round after round.
        ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
            return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                       return isRx(r, kFirst) && requestIs(r, protocol::kRequestKeyDelivery);
                   }) >= 2;
        }));
    }
    session->SetWork(false);
    EXPECT_EQ(session->Keys.key(kFirst), 0);
    if (!inLoop) {
        EXPECT_EQ(proposalsHeard(mark, kFirst), 1u) << "sent at once: one try";
    }
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return isRx(r, kFirst) && (r.bytes[0] & kProtected); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyProposal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Queued" : "AtOnce"; });

TEST_F(SessionKeys, UnconfirmedProposalHoldsTheAddressCommandsUntilAKeyIsAgreed) {
    start({device(kFirst, false), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    const auto mark = sim->log().lastSeq();
    ASSERT_EQ(session->AproachingNewCryptCode(kFirst, false, true), 1);
    const int held = queueCommand(kFirst);
    const int other = queueCommand(kSecond);
    ASSERT_GE(held, 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(waitAnswer(other));
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestKeyDelivery);
               }) >= 2;
    }));
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return isRx(r, kFirst) && requestIs(r, kCode); }), 0u)
        << "held back while the key is unsettled";

    // The device learns to take keys: the queued proposal is confirmed in a
    // later round and the held command follows under the new key.
    sim->simulator().addDevice(device(kFirst, true));
    ASSERT_TRUE(waitAnswer(held));
    session->SetWork(false);
    const std::uint8_t key = deviceKey(kFirst);
    EXPECT_NE(key, 0);
    EXPECT_EQ(session->Keys.key(kFirst), key);
    EXPECT_GE(answerOf(held).Answer.size(), 5u);
    EXPECT_EQ(count(mark, [](const FrameRecord& f) { return isRx(f, kFirst) && requestIs(f, kCode); }), 1u);
    EXPECT_EQ(count(mark,
                    [](const FrameRecord& f) {
                        return isRx(f, kFirst) && requestIs(f, kCode) && (f.bytes[0] & kProtected);
                    }),
              1u);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
}

TEST_F(SessionKeys, WithCodeSessionOffNothingIsProtectedEvenWithAStoredKey) {
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    auto mark = sim->log().lastSeq();
    ASSERT_EQ(session->AproachingNewCryptCode(kFirst, false, false), 1);
    ASSERT_TRUE(waitProtectedExchange(mark, kFirst, protocol::kRequestPoll));
    session->SetWork(false);
    const std::uint16_t key = session->Keys.key(kFirst);
    ASSERT_NE(key, 0);

    session->SetCodeSession(false);
    mark = sim->log().lastSeq();
    EXPECT_EQ(session->AproachingNewCryptCode(0, false, true), 0) << "no proposal without protection";
    teral_sim::ScriptedEvent event;
    event.eventCode = 26;
    event.zone = 1;
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, event));
    session->SetWork(true);
    // The event polled, receipted, and polls answered after it.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        bool receipt = false;
        int answeredPolls = 0;
        for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
            receipt = receipt || (isRx(rs[i], kFirst) && requestIs(rs[i], protocol::kRequestReceipt));
            answeredPolls += receipt && isRx(rs[i], kFirst) && requestIs(rs[i], protocol::kRequestPoll) &&
                             isTx(rs[i + 1], kFirst);
        }
        return answeredPolls >= 3;
    }));
    session->SetWork(false);
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return r.kind == FrameKind::Rx && (r.bytes[0] & kProtected); }),
              0u);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 0u);
    EXPECT_EQ(session->Keys.key(kFirst), key) << "kept, just not used";
}

TEST_F(SessionKeys, BackgroundSearchDropsTheKeysOfEverySearchedAddress) {
    start({device(kFirst), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    ASSERT_EQ(session->AproachingNewCryptCode(0, false, false), 2);
    session->SetWork(false);
    ASSERT_NE(session->Keys.key(kFirst), 0);
    ASSERT_NE(session->Keys.key(kSecond), 0);

    const std::size_t before = messageCount();
    const auto mark = sim->log().lastSeq();
    session->SearchInBackground(1, 10);
    session->SetWork(false);
    for (std::uint8_t a = 1; a <= 10; ++a) EXPECT_EQ(session->Keys.key(a), 0) << int(a);

    // Found again in plain frames (the devices still hold their old keys and
    // answer plain requests plainly).
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}, before));
    session->SetWork(false);
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return r.kind == FrameKind::Rx && (r.bytes[0] & kProtected); }),
              0u);
    EXPECT_EQ(session->Keys.key(kFirst), 0);
    EXPECT_EQ(session->Keys.key(kSecond), 0);
}

TEST_F(SessionKeys, AProposalToALostAddressIsDroppedAndHoldsNothing) {
    // A proposal queued for a device that is then searched for again (as a
    // line restarted by a reload is): the device is not there for it, and
    // its return must not find its commands held behind it.
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    session->SetWork(false);
    ASSERT_EQ(session->AproachingNewCryptCode(kFirst, false, true), 1);
    const std::size_t before = messageCount();
    const auto mark = sim->log().lastSeq();
    session->SearchInBackground(1, 10);
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}, before));
    const int command = queueCommand(kFirst);
    ASSERT_GE(command, 0);
    ASSERT_TRUE(waitAnswer(command));
    session->SetWork(false);
    EXPECT_GE(answerOf(command).Answer.size(), 5u);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 0u) << "the lost address's proposal is not sent when it is back";
    EXPECT_EQ(session->Keys.key(kFirst), 0);
    EXPECT_EQ(session->commands.CmdCount.load(), 0) << "nothing left queued";
}

TEST_F(SessionKeys, BroadcastFramesGoOutOnceAndAreNotWaitedFor) {
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    session->NoTime = true;  // refuses a device's clock, not the whole line's
    ASSERT_TRUE(session->PostSession(common::TStringBytes::of({0, 10, 0, 41, 12, 0, 0, 1, 1, 26})));
    const int number = queueCommand(0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    // A poll after the broadcasts: both were on the line by then.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        bool both = false;
        int broadcasts = 0;
        for (const auto& r : rs) {
            broadcasts += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[0] == 0;
            both = both || (broadcasts >= 2 && isRx(r, kFirst) && requestIs(r, protocol::kRequestPoll));
        }
        return both;
    }));
    session->SetWork(false);

    const TLoopMessage r = answerOf(number);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_TRUE(r.Answer.empty());
    const auto broadcastOf = [](int code) {
        return [code](const FrameRecord& f) {
            return f.kind == FrameKind::Rx && f.bytes.size() >= 4 && f.bytes[0] == 0 && f.bytes[3] == code;
        };
    };
    EXPECT_EQ(count(mark, broadcastOf(protocol::kRequestSetTime)), 1u) << "not resent for want of an answer";
    EXPECT_EQ(count(mark, broadcastOf(kCode)), 1u);
    EXPECT_EQ(count(mark, [](const FrameRecord& f) { return f.kind == FrameKind::Tx && f.bytes[0] == 0; }), 0u);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
}

}  // namespace

namespace {

using namespace session_line;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

class SessionBuffers : public SessionLineTest {};

TEST_F(SessionBuffers, ClearBuffersEndsAProposalThatKeptComingBack) {
    start({device(kFirst, false)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    auto mark = sim->log().lastSeq();
    const int number = session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({kFirst, 6, 0, 17, 9, 9}), 0,
                                           nullptr, std::int64_t{kFirst} << 8, -1, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestKeyDelivery);
               }) >= 2;
    }));
    session->ClearBuffers();  // parks the loop, drops, restores work
    ASSERT_TRUE(waitAnswer(number));
    EXPECT_TRUE(answerOf(number).Answer.empty());
    mark = sim->log().lastSeq();
    // Polls after that: a proposal still queued would have gone out at the
    // first stop between them.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestPoll);
               }) >= 20;
    }));
    session->SetWork(false);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 0u);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
}

}  // namespace
