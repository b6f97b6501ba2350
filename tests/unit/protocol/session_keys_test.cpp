// Session keys without a line: drawing keys, the confirmation rule of a key
// proposal, the resending exchange storing a key only when it is echoed,
// and what PostSession refuses to queue.

#include "protocol/session_keys.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <optional>
#include <vector>

#include "platform/settings_store.h"
#include "protocol/command_rss.h"
#include "protocol/rs_session.h"
#include "support/temp_store.h"

namespace protocol::test {
namespace {

// A key is the first byte below 250 plus one: in {250, 251, 255, 7} the first three bytes are
// skipped and 7 gives 8. An empty input, or one with every byte rejected, gives no key.
TEST(SessionKeyDrawTest, RandomBytesBelow250GiveKeys1To250AndTheRestIsRejected) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint8_t> key;
    };
    const Case cases[] = {
        {{0}, 1},
        {{249}, 250},
        {{250, 251, 255, 7}, 8},  // a byte of 250 or more would make some keys likelier
        {{250, 255}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first byte " << (c.bytes.empty() ? -1 : int(c.bytes[0])));
        EXPECT_EQ(sessionKeyFromRandomBytes(c.bytes), c.key);
    }
}

// With 250 equally likely keys, 20000 draws are about 80 per key, so missing 1 or 250 by chance is
// very unlikely.
TEST(SessionKeyDrawTest, DrawnKeysStayInRangeAndReachBothEnds) {
    std::bitset<256> seen;
    for (int i = 0; i < 20000; ++i) seen.set(DrawSessionKey());
    EXPECT_FALSE(seen.test(0));
    for (int k = 251; k < 256; ++k) EXPECT_FALSE(seen.test(k)) << k;
    EXPECT_TRUE(seen.test(1));
    EXPECT_TRUE(seen.test(250));
}

TEST(KeyEchoTest, OnlyAnswerCode18WithTheProposedKeyAtPosition4Confirms) {
    // A proposal is address, length 6, 0, code 17 and then the key twice. A confirming answer has
    // 18 at index 2 and the key at index 3.
    const auto proposal = common::TStringBytes::of({5, 6, 0, 17, 0x5A, 0x5A});
    struct Case {
        const char* what;
        common::TStringBytes answer;
        bool confirms;
    };
    const Case cases[] = {
        {"echo", common::TStringBytes::of({5, 5, 18, 0x5A, 0}), true},
        {"other byte echoed", common::TStringBytes::of({5, 5, 18, 0xA5, 0}), false},
        {"other answer code", common::TStringBytes::of({5, 5, 10, 0x5A, 0}), false},
        {"too short", common::TStringBytes::of({5, 5, 18}), false},
        {"no answer", common::TStringBytes::of({}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(keyEchoed(proposal, c.answer), c.confirms) << c.what;
    EXPECT_FALSE(keyEchoed(common::TStringBytes::of({5, 7, 0, 33, 0x5A, 0x5A}),
                           common::TStringBytes::of({5, 5, 18, 0x5A, 0})))
        << "not a proposal";
}

// A line that answers every request with `answer` (nothing when empty).
LineExchange answering(SessionLine& line, std::vector<std::uint8_t> answer, int& sent) {
    // The lambda holds `line` and `sent` by reference, so both must outlive the exchange. It
    // stores the answer where the resend logic reads it and reports success only when there is an
    // answer.
    return [&line, answer, &sent](const common::TStringBytes&, int) {
        ++sent;
        line.AnswerString = common::TStringBytes(answer);
        return !answer.empty();
    };
}

TEST(KeyEchoTest, TheResendingExchangeStoresAKeyOnlyWhenItIsEchoed) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;
        int keyReloop;
        std::uint16_t key;
        int attempts;
    };
    // Key 7 is stored beforehand, so each case shows whether the exchange overwrote it. An answer
    // with the wrong echo still ends the resending after one try. Silence is tried 15 times when
    // keyReloop is 0 and once when it is 1.
    const Case cases[] = {
        {"echoed", {5, 5, 18, 0x5A, 0}, 0, 0x5A, 1},
        {"wrong echo: answered, key kept", {5, 5, 18, 0x33, 0}, 0, 7, 1},
        {"silent, queued: the long count", {}, 0, 7, 15},
        {"silent, sent at once: one try", {}, 1, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionLine line;
        line.Keys.Keys[5] = 7;
        int sent = 0;
        ResendOptions options;
        options.keyReloop = c.keyReloop;
        const ResendOutcome out = ResendCommand(line, common::TStringBytes::of({5, 6, 0, 17, 0x5A, 0x5A}), options,
                                                answering(line, c.answer, sent));
        EXPECT_EQ(line.Keys.Keys[5], c.key);
        EXPECT_EQ(out.keyStored, c.key == 0x5A);
        EXPECT_EQ(sent, c.attempts);
    }
}

class PostSessionTest : public ::testing::Test {
protected:
    // The members are declared as dir, store, session, so the session is destroyed before the
    // store it points to, and the store before its directory.
    PostSessionTest() {
        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        TRSSessionOptions o;
        o.store = store.get();
        session = std::make_unique<TRSSession>(o);
    }
    // Gives an address a nonzero schedule state together with a type and a version, the fields
    // PostSession checks below.
    void device(std::uint8_t address, int type, int version) {
        session->schedule.Devices[address] = 4;
        session->devices.SetDeviceType(address, static_cast<std::uint16_t>(type));
        session->devices.SetDeviceVersion(address, version);
    }

    testutil::TempStore dir;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<TRSSession> session;
};

// A set-time command, code 41 at index 3; address 0 is used below for all devices.
common::TStringBytes setTime(std::uint8_t address) {
    return common::TStringBytes::of({address, 10, 0, 41, 12, 0, 0, 1, 1, 26});
}

TEST_F(PostSessionTest, WhatIsQueuedAndWhatIsNot) {
    device(5, 4, 159);
    device(6, 1, 200);
    device(7, 2, 158);
    device(8, 2, 159);
    device(9, 4, 159);
    session->PostLostDevice.set(9);
    struct Case {
        const char* what;
        common::TStringBytes frame;
        bool noTime;
        bool queued;
    };
    // Set time is queued for type 4, and for type 2 only from version 159 on; it is refused for
    // type 1. NoTime refuses it for one address, but the broadcast to address 0 is still queued.
    // Frames shorter than 4 bytes and frames to lost addresses are always refused.
    const Case cases[] = {
        {"a command", common::TStringBytes::of({5, 7, 0, 33, 1, 2, 3}), false, true},
        {"shorter than 4 bytes", common::TStringBytes::of({5, 6, 0}), false, false},
        {"to a lost address", common::TStringBytes::of({9, 7, 0, 33, 1, 2, 3}), false, false},
        {"set time, type 4", setTime(5), false, true},
        {"set time with NoTime", setTime(5), true, false},
        {"set time, type 1", setTime(6), false, false},
        {"set time, type 2 below 1.59", setTime(7), false, false},
        {"set time, type 2 at 1.59", setTime(8), false, true},
        {"set time to every device", setTime(0), true, true},
    };
    for (const Case& c : cases) {
        session->NoTime = c.noTime;
        const std::size_t before = session->commands.LoopMessage.size();
        EXPECT_EQ(session->PostSession(c.frame), c.queued) << c.what;
        EXPECT_EQ(session->commands.LoopMessage.size(), before + (c.queued ? 1 : 0)) << c.what;
    }
    // A frame queued through PostSession carries handle 0, so no caller waits for its answer.
    for (const TLoopMessage& r : session->commands.LoopMessage.takeAll()) EXPECT_EQ(r.Handle, 0u) << "nobody waits";
}

TEST_F(PostSessionTest, AFullRingRefusesUntilTheLoopEmptiesIt) {
    device(5, 4, 159);
    const auto frame = common::TStringBytes::of({5, 7, 0, 33, 1, 2, 3});
    int queued = 0;
    while (queued < 1000 && session->PostSession(frame)) ++queued;
    EXPECT_EQ(queued, 255);
    session->commands.QStart = session->commands.QStop = 0;  // what the loop does every ten polls
    EXPECT_TRUE(session->PostSession(frame));
}

TEST_F(PostSessionTest, ProposalsGoOnlyToKnownAddressesOutsideTheLostSet) {
    device(5, 4, 159);
    device(6, 4, 159);
    device(9, 4, 159);
    session->PostLostDevice.set(9);
    // Address 0 proposes a key to every known address outside the lost set and returns how many
    // proposals were queued, here 5 and 6.
    EXPECT_EQ(session->AproachingNewCryptCode(0, false, true), 2);
    std::vector<std::uint8_t> addresses;
    for (const TLoopMessage& r : session->commands.LoopMessage.takeAll()) {
        ASSERT_EQ(r.Data.size(), 6u);
        addresses.push_back(r.Data[0]);
        EXPECT_EQ(r.Data[3], 17);
        EXPECT_EQ(r.Data[4], r.Data[5]);
        EXPECT_GE(r.Data[4], 1);
        EXPECT_LE(r.Data[4], 250);
        EXPECT_TRUE(r.clearKeyFirst);
    }
    EXPECT_EQ(addresses, (std::vector<std::uint8_t>{5, 6}));

    // With the second argument true, a single proposal goes to address 6 and does not clear the
    // key first.
    EXPECT_EQ(session->AproachingNewCryptCode(6, true, true), 1);
    const auto masked = session->commands.LoopMessage.takeAll();
    ASSERT_EQ(masked.size(), 1u);
    EXPECT_FALSE(masked[0].clearKeyFirst) << "a proposal under the old key keeps it until answered";

    EXPECT_EQ(session->AproachingNewCryptCode(100, false, true), 0) << "nothing known there";
    session->SetCodeSession(false);
    // With the code session off, nothing is proposed and nothing is queued.
    EXPECT_EQ(session->AproachingNewCryptCode(0, false, true), 0);
    EXPECT_EQ(session->commands.LoopMessage.size(), 0u);
}

}  // namespace
}  // namespace protocol::test
