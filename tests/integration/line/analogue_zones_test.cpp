// Analogue zones of a device that goes away, on a real session against the
// line simulator: every zone the owner registered is reported with event
// type -2 when the device is lost and -3 when a false device answers.

#include "support/session_line.h"

namespace {

using namespace session_line;

struct ZoneReport {
    int zone;
    int typeEvent;
    std::string data;
};

class AnalogueZones : public SessionLineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AnalogueZones, EveryRegisteredZoneHearsThatItsDeviceWentAway) {
    const bool falseDevice = GetParam();
    start({device(kFirst), device(kSecond)});
    session->loss.DeviceTimeout = 1;
    session->loss.ContractsNoAnswer = 1;
    std::vector<ZoneReport> reports;
    session->OnNewADC = [&](const common::TStringBytes&, std::uint8_t, std::uint8_t zone, int typeEvent,
                            const void* data, int lData) {
        std::lock_guard lock(mutex);
        const auto* p = static_cast<const char*>(data);
        reports.push_back({zone, typeEvent, p ? std::string(p, static_cast<std::size_t>(lData)) : ""});
        changed.notify_all();
    };
    session->aDeviceA.AddNewDeviceA(kFirst, 1, "ab", 2);
    session->aDeviceA.AddNewDeviceA(kFirst, 2, nullptr, 0);
    session->aDeviceA.AddNewDeviceA(kFirst, 3, "x", 1);
    session->aDeviceA.DeleteDeviceShl(kFirst, 3);
    session->aDeviceA.AddNewDeviceA(kSecond, 1, "other", 5);
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    if (falseDevice) {
        // Something else answers there: a poll gets answer code 10.
        teral_sim::DeviceConfig odd = device(kFirst);
        odd.replies[protocol::kRequestPoll] = {10, {0}};
        sim->simulator().addDevice(odd);
    } else {
        sim->simulator().setPresent(kFirst, false);
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= 2; }));
    }
    session->SetWork(false);
    const int expected = falseDevice ? -3 : -2;
    std::lock_guard lock(mutex);
    // A lost device is reported once; a false one again each time it is
    // found and answers falsely again, always zones 1 and 2 (zone 3 was
    // deleted, and the other device is still there).
    if (!falseDevice) {
        EXPECT_EQ(reports.size(), 2u);
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const ZoneReport& r = reports[i];
        EXPECT_EQ(r.zone, i % 2 == 0 ? 1 : 2);
        EXPECT_EQ(r.data, i % 2 == 0 ? "ab" : "");
        EXPECT_EQ(r.typeEvent, expected);
    }
    const auto reason = falseDevice ? protocol::kReasonFalseDevice : protocol::kReasonDeviceLost;
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const auto& m) { return m.reason == reason && m.address == kFirst; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, AnalogueZones, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FalseDevice" : "Lost"; });

}  // namespace

namespace {

using namespace session_line;
using teral_sim::FrameRecord;

class AnalogueTask : public SessionLineTest {};

TEST_F(AnalogueTask, ZoneValuesAreReportedWhenTheyMoveMoreThanTheDeviation) {
    teral_sim::DeviceConfig d = device(kFirst);
    d.analogue[1] = 25;
    start({d});
    session->SettmSendA(20);
    session->FDiviationADC = 1;
    std::vector<int> values;
    std::vector<int> types;
    session->OnNewADC = [&](const common::TStringBytes& answer, std::uint8_t, std::uint8_t zone, int, const void*,
                            int) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(zone, 1);
        values.push_back(answer.length() >= 5 ? answer[5] : -1);
        changed.notify_all();
    };
    session->OnNewTypeEventADC = [&](std::uint8_t address, std::uint8_t zone, int type, int) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(address, kFirst);
        EXPECT_EQ(zone, 1);
        types.push_back(type);
    };
    session->aDeviceA.AddNewDeviceA(kFirst, 1, nullptr, 0);
    session->SetWork(true);
    const auto waitValues = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return values.size() >= n; });
    };
    ASSERT_TRUE(waitValues(1));
    // Moved by 1 (not more than the deviation): read again, not reported.
    sim->simulator().setAnalogue(kFirst, 1, 26);
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestAnalogue);
               }) >= 3;
    }));
    sim->simulator().setAnalogue(kFirst, 1, 40);
    ASSERT_TRUE(waitValues(2));
    session->SetWork(false);
    std::lock_guard lock(mutex);
    EXPECT_EQ(values, (std::vector<int>{25, 40}));
    EXPECT_EQ(types, (std::vector<int>{4}));
}

}  // namespace

namespace {

using namespace session_line;

class AnalogueReports : public SessionLineTest {
protected:
    void watchValues() {
        session->OnNewADC = [this](const common::TStringBytes& answer, std::uint8_t, std::uint8_t zone, int,
                                   const void*, int) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(zone, 1);
            values.push_back(answer.length() >= 5 ? answer[5] : -1);
            changed.notify_all();
        };
    }
    bool waitValues(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return values.size() >= n; });
    }
    std::vector<int> values;
};

// A queued request 25 reads the zone for its owner: its answer goes through
// the zone's rules (reported, and the task's next read compares with it).
TEST_F(AnalogueReports, QueuedZoneRequestAnswerIsTakenByTheZone) {
    teral_sim::DeviceConfig d = device(kFirst);
    d.analogue[1] = 25;
    d.replies[protocol::kRequestAnalogueQuery] = {protocol::kAnswerAnalogueQuery, {1, 60}};
    start({d});
    session->SettmSendA(20);
    session->FDiviationADC = 1;
    session->AnalogueRefreshMs = 0;
    watchValues();
    session->aDeviceA.AddNewDeviceA(kFirst, 1, nullptr, 0);
    session->SetWork(true);
    ASSERT_TRUE(waitValues(1));
    const int number =
        session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({kFirst, 6, 0, 25, 1, 0}), 0, nullptr,
                            (std::int64_t{4} << 24) | (std::int64_t{kFirst} << 8), -1, 0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    ASSERT_TRUE(waitValues(3));
    session->SetWork(false);
    const TLoopMessage answer = answerOf(number);
    ASSERT_GE(answer.Answer.size(), 5u);
    EXPECT_EQ(answer.Answer[4], 60);
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 3), (std::vector<int>{25, 60, 25}));
}

// An unchanged value is reported again once its last report is older than
// the refresh bound (here 1 ms: every read).
TEST_F(AnalogueReports, UnchangedValueIsReportedAgainPastTheRefreshBound) {
    teral_sim::DeviceConfig d = device(kFirst);
    d.analogue[1] = 25;
    start({d});
    session->SettmSendA(20);
    session->AnalogueRefreshMs = 1;
    watchValues();
    session->aDeviceA.AddNewDeviceA(kFirst, 1, nullptr, 0);
    session->SetWork(true);
    ASSERT_TRUE(waitValues(3));
    session->SetWork(false);
    std::lock_guard lock(mutex);
    for (int v : values) EXPECT_EQ(v, 25);
}

}  // namespace
