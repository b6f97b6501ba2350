// The process-wide count of events handed to owners, read against what the
// owner of a real session on the line simulator actually heard.

#include "protocol/handed_over_events.h"
#include "support/session_line.h"

namespace {

using namespace session_line;

bool isNewEvent(const OwnerMessage& m) {
    return m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonNewEvent;
}

class HandedOverEvents : public SessionLineTest, public ::testing::WithParamInterface<bool> {
protected:
    std::size_t ownerEvents() {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), isNewEvent));
    }
};

// Acknowledged events are counted once each as the owner gets them; with
// FNoAcknowledge the device repeats its event, the owner hears nothing and
// nothing is counted.
TEST_P(HandedOverEvents, CountsWhatTheOwnerWasGiven) {
    const bool noAcknowledge = GetParam();
    start({device(kFirst)});
    session->FNoAcknowledge = noAcknowledge;
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const std::uint64_t before = protocol::HandedOverEventCount();
    const auto mark = sim->log().lastSeq();
    for (std::uint8_t code : {40, 41, 42}) {
        teral_sim::ScriptedEvent e;
        e.answerCode = 4;
        e.eventCode = code;
        e.zone = 1;
        ASSERT_TRUE(sim->simulator().queueEvent(kFirst, e));
    }
    if (noAcknowledge) {
        // The same event given three times and never taken off the device.
        ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
            return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                       return isTx(r, kFirst) && r.bytes.size() > 5 && r.bytes[2] == 4;
                   }) >= 3;
        }));
    } else {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::count_if(messages.begin(), messages.end(), isNewEvent) >= 3;
        }));
    }
    session->SetWork(false);
    EXPECT_EQ(protocol::HandedOverEventCount() - before, ownerEvents());
    EXPECT_EQ(ownerEvents(), noAcknowledge ? 0u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Acknowledge, HandedOverEvents, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NoAcknowledge" : "Acknowledged"; });

}  // namespace
