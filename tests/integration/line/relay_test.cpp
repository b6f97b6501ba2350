// Events relayed to the other devices of the same line, seen in the line
// simulator's frame log: a guard event of a controller goes out once as a
// broadcast relay command carrying its source, and not at all with
// NoTranslateWalk.

#include "support/session_line.h"

namespace {

using namespace session_line;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

class LineRelay : public SessionLineTest, public ::testing::WithParamInterface<bool> {};

bool isRelay(const FrameRecord& r) {
    return r.kind == FrameKind::Rx && r.bytes.size() >= 6 && r.bytes[0] == 0 && r.bytes[3] == 43;
}

TEST_P(LineRelay, GuardEventIsBroadcastToTheLineUnlessRelaysAreOff) {
    const bool noTranslateWalk = GetParam();
    start({device(kFirst), device(kSecond)});
    session->NoTranslateWalk = noTranslateWalk;
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    const auto mark = sim->log().lastSeq();
    teral_sim::ScriptedEvent guard;
    guard.answerCode = 12;
    guard.eventCode = 32;
    guard.zone = 3;
    guard.extra = {9, 7, 8};
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, guard));
    // The event receipted, then polls of both devices: a relay, when there
    // is one, goes out at the first stop between polls.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        bool receipt = false;
        std::set<std::uint8_t> polled;
        for (const auto& r : rs) {
            if (r.kind != FrameKind::Rx || r.bytes.size() < 4) continue;
            receipt = receipt || (isRx(r, kFirst) && requestIs(r, protocol::kRequestReceipt));
            if (receipt && requestIs(r, protocol::kRequestPoll)) polled.insert(r.bytes[0] & 0x7F);
        }
        return polled.size() == 2;
    }));
    session->SetWork(false);

    const auto rs = sim->log().since(mark);
    const auto relays = std::count_if(rs.begin(), rs.end(), isRelay);
    if (noTranslateWalk) {
        EXPECT_EQ(relays, 0);
        return;
    }
    ASSERT_EQ(relays, 1);
    const FrameRecord& relay = *std::find_if(rs.begin(), rs.end(), isRelay);
    // 0, N, counter, 43, 19, source, zone, byte 6, bytes 7.., checksum.
    ASSERT_EQ(relay.bytes.size(), 11u);
    EXPECT_EQ(relay.bytes[1], 10);
    EXPECT_EQ(relay.bytes[4], 19);
    EXPECT_EQ(relay.bytes[5], kFirst);
    EXPECT_EQ(relay.bytes[6], 3);
    EXPECT_EQ(relay.bytes[7], 9);
    EXPECT_EQ(relay.bytes[8], 7);
    EXPECT_EQ(relay.bytes[9], 8);
    EXPECT_EQ(std::count_if(rs.begin(), rs.end(),
                            [](const FrameRecord& r) { return r.kind == FrameKind::Tx && r.bytes[0] == 0; }),
              0)
        << "nobody answers a broadcast";
}

INSTANTIATE_TEST_SUITE_P(Walk, LineRelay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "RelaysOff" : "RelaysOn"; });

}  // namespace
