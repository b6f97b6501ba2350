// Short key-code events expanded to the full code against the line
// simulator: the device answers request 29 with its full code, the owner
// hears the event once, rebuilt, and the line carries exactly one request
// 29; with FFullKey off nothing is asked and the event goes on as it came.
// A queued command answered with a short key-code event is expanded too.

#include "support/session_line.h"

namespace {

using namespace session_line;

constexpr std::uint8_t kZone = 2;
const std::vector<std::uint8_t> kFullKeyCode{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A device whose reader hands out the full code on request 29.
teral_sim::DeviceConfig keyDevice() {
    teral_sim::DeviceConfig d = device(kFirst);
    std::vector<std::uint8_t> data{10};
    data.insert(data.end(), kFullKeyCode.begin(), kFullKeyCode.end());
    d.replies[29] = {30, data};
    return d;
}

// The event positions 7..14 and the mark before the checksum.
void expectExpanded(const std::vector<std::uint8_t>& e, std::uint8_t answerCode) {
    // 6 kept bytes, 8 code bytes, the time for answer code 4, FF FF, checksum.
    ASSERT_EQ(e.size(), answerCode == 4 ? 23u : 17u);
    EXPECT_EQ(e[0] & 0x7F, kFirst);
    EXPECT_EQ(e[1], e.size() - 1);
    EXPECT_EQ(e[2], answerCode);
    EXPECT_EQ(e[3], 26);
    EXPECT_EQ(e[4], kZone);
    EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 6, e.begin() + 14), kFullKeyCode);
    EXPECT_EQ(e[e.size() - 3], 0xFF);
    EXPECT_EQ(e[e.size() - 2], 0xFF);
}

class FullKeyLine : public SessionLineTest, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<std::vector<std::uint8_t>> newEvents() {
        std::lock_guard lock(mutex);
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& m : messages)
            if (m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonNewEvent) out.push_back(m.bytes);
        return out;
    }
    std::size_t fullKeyRequests(std::uint64_t after) {
        return count(after, [](const FrameRecord& r) { return isRx(r, kFirst) && requestIs(r, 29); });
    }
};

TEST_P(FullKeyLine, ShortKeyEventReachesTheOwnerOnceWithTheFullCode) {
    const bool fullKey = GetParam();
    start({keyDevice()});
    session->FFullKey = fullKey;
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    teral_sim::ScriptedEvent key;
    key.answerCode = 4;
    key.eventCode = 26;
    key.zone = kZone;
    key.extra = {0, 0x11};
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, key));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(messages.begin(), messages.end(),
                               [](const auto& m) { return m.reason == protocol::kReasonNewEvent; });
        }));
    }
    // Polls after the event: a second hand-over would have come by then.
    const auto heard = sim->log().lastSeq();
    ASSERT_TRUE(waitLog(heard, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestPoll);
               }) >= 3;
    }));
    session->SetWork(false);

    const auto events = newEvents();
    ASSERT_EQ(events.size(), 1u);
    if (fullKey) {
        EXPECT_EQ(fullKeyRequests(mark), 1u);
        expectExpanded(events[0], 4);
    } else {
        EXPECT_EQ(fullKeyRequests(mark), 0u);
        EXPECT_EQ(events[0].size(), 8u) << "the event as the device sent it";
    }
}

INSTANTIATE_TEST_SUITE_P(FullKey, FullKeyLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(SessionLineTest, CommandAnsweredWithAShortKeyEventIsExpanded) {
    teral_sim::DeviceConfig d = keyDevice();
    // Request 2 takes any answer: here a short key-code event of answer code 12.
    d.replies[2] = {12, {26, kZone, 0}};
    start({d});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    const int number = session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({kFirst, 6, 0, 2, kZone, 0}),
                                           0, nullptr, (std::int64_t{4} << 24) | (std::int64_t{kFirst} << 8), -1, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    session->SetWork(false);
    expectExpanded(answerOf(number).Answer, 12);
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return isRx(r, kFirst) && requestIs(r, 29); }), 1u);
}

}  // namespace
