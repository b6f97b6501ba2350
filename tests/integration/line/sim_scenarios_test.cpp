// Simulator scenarios the session tests build on, seen through a real
// session: events on a schedule, from the JSON configuration and from a
// control call, each reported once and receipted once.

#include "support/session_line.h"
#include "teral_sim/sim_config.h"

namespace {

using namespace session_line;
using teral_sim::FrameRecord;

class SimScenarios : public SessionLineTest {
protected:
    std::size_t eventsReported() {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
            return m.reason == protocol::kReasonNewEvent && m.address == kFirst;
        }));
    }
    bool waitEvents(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                       return m.reason == protocol::kReasonNewEvent && m.address == kFirst;
                   })) >= n;
        });
    }
    std::size_t receipts() {
        return count(0, [](const FrameRecord& r) { return isRx(r, kFirst) && requestIs(r, protocol::kRequestReceipt); });
    }
};

TEST_F(SimScenarios, EventsOnAScheduleFromTheConfiguration) {
    const auto parsed = teral_sim::parseSimConfig(R"({"devices": [{"address": 5, "type": 4, "version": 159,
        "events": [{"code": 4, "event": 26, "zone": 1, "atMs": 0, "everyMs": 150, "times": 3}]}]})",
                                                  "test");
    ASSERT_TRUE(parsed.config) << parsed.error;
    // Known without a search (a search poll would take the first event and
    // receipt it unreported); the device keeps its events until polled.
    start(parsed.config->devices, false);
    session->schedule.Devices[kFirst] = 8;
    session->Rebuild();
    session->SetWork(true);
    ASSERT_TRUE(waitEvents(3));
    // Polls well after the last one: no fourth event.
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestPoll);
               }) >= 40;
    }));
    session->SetWork(false);
    EXPECT_EQ(eventsReported(), 3u);
    EXPECT_EQ(receipts(), 3u);
}

TEST_F(SimScenarios, EventsOnAScheduleFromAControlCall) {
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    teral_sim::ScriptedEvent e;
    e.eventCode = 26;
    e.zone = 2;
    e.everyMs = 100;
    e.times = 2;
    ASSERT_TRUE(sim->simulator().scheduleEvent(kFirst, e));
    EXPECT_FALSE(sim->simulator().scheduleEvent(77, e)) << "no device there";
    ASSERT_TRUE(waitEvents(2));
    session->SetWork(false);
    EXPECT_EQ(receipts(), 2u);
}

TEST(SimScenarioConfig, ScheduleLimitsAreChecked) {
    const char* bad[] = {
        R"({"devices": [{"address": 5, "events": [{"everyMs": -1}]}]})",
        R"({"devices": [{"address": 5, "events": [{"times": 0}]}]})",
        R"({"devices": [{"address": 5, "events": [{"times": 100001}]}]})",
    };
    for (const char* text : bad) {
        const auto parsed = teral_sim::parseSimConfig(text, "test");
        EXPECT_FALSE(parsed.config) << text;
        EXPECT_NE(parsed.error.find("events[0]"), std::string::npos) << parsed.error;
    }
}

}  // namespace
