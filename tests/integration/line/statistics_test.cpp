// The statistics task on a real session against the line simulator: a
// zone's device type read first, then its analogue values, each handed to
// the owner through message 1724 and taken into the zone; and the zones of
// a device marked lost and found with it.

#include "ports/statistic_zones.h"
#include "support/session_line.h"

namespace {

using namespace session_line;

// Zones of device 5 on the line itself: zone 1, signed (type 7), whose
// device type is not known at first.
class FakeZones : public protocol::IStatisticCollection {
public:
    // A snapshot of every call the session made, copied out whole by seen().
    struct Seen {
        std::vector<std::string> typeAsked;
        std::vector<std::pair<std::string, int>> values;
        std::vector<std::pair<int, int>> types;
        std::vector<int> lost, found;
    };

    // One fixed zone: the add, delete and clear calls change nothing, and Count is always 1.
    int AddZoneParams(const protocol::StatisticZoneParams&) override { return 1; }
    void DeleteZone(std::string_view) override {}
    void Clear() override {}
    int Count() const override { return 1; }

    // Every step names device kFirst and zone 1; the last field stays true until TakeDeviceType
    // has been called for ".0.5.1.", so the session's first request is the type and its later
    // requests are values.
    std::optional<Step> NextStep() override {
        std::lock_guard lock(mutex_);
        return Step{0, kFirst, 1, !typeKnown_};
    }
    void TypeAsked(std::string_view address) override {
        std::lock_guard lock(mutex_);
        seen_.typeAsked.emplace_back(address);
    }
    // The 42 returned here is the index the owner later hears in OnStatisticAnswer; any other
    // address gives -1.
    int TakeValue(std::string_view address, int value, std::chrono::system_clock::time_point) override {
        std::lock_guard lock(mutex_);
        seen_.values.emplace_back(std::string(address), value);
        return address == ".0.5.1." ? 42 : -1;
    }
    // Any type and version are recorded, but only the exact zone address ends the type step.
    void TakeDeviceType(std::string_view address, int type, int version) override {
        std::lock_guard lock(mutex_);
        if (address == ".0.5.1.") typeKnown_ = true;
        seen_.types.emplace_back(type, version);
    }
    // Type 7 makes the zone signed: the device's 200 is read as 200 - 256 = -56.
    int ZoneType(std::string_view address) const override { return address == ".0.5.1." ? 7 : -1; }
    // Only console 0 is recorded, so lost and found list device addresses on that console.
    void SetDeviceLost(int console, int device) override {
        std::lock_guard lock(mutex_);
        if (console == 0) seen_.lost.push_back(device);
    }
    void SetDeviceFind(int console, int device) override {
        std::lock_guard lock(mutex_);
        if (console == 0) seen_.found.push_back(device);
    }
    // Returned by value under the lock, so the test reads a consistent copy while the session
    // thread may still be calling in.
    Seen seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // Mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    bool typeKnown_ = false;
    Seen seen_;
};

class Statistics : public SessionLineTest {
protected:
    // The session owns the collection; zones is only a raw pointer, set when the session calls the
    // factory, and that is why the test checks it is not null after start.
    Statistics() {
        makeCollection = [this] {
            auto z = std::make_unique<FakeZones>();
            zones = z.get();
            return z;
        };
    }
    FakeZones* zones = nullptr;
};

TEST_F(Statistics, ZoneValuesReachTheOwnerAfterTheDeviceType) {
    teral_sim::DeviceConfig d = device(kFirst);
    d.analogue[1] = 200;  // read as -56 in a signed zone
    start({d});
    ASSERT_NE(zones, nullptr);
    std::vector<std::vector<int>> answers;
    // The callback is installed after start but before SetWork, so no statistics answer is missed.
    session->OnStatisticAnswer = [&](const std::vector<int>& indexes, int size) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(size, static_cast<int>(indexes.size()));
        answers.push_back(indexes);
        changed.notify_all();
    };
    // Interval 0 lets the statistics steps follow one another without waiting.
    session->StatisticInterval = 0;
    session->StatisticWork = true;
    session->SetWork(true);
    {
        std::unique_lock lock(mutex);
        // Three answers are the type answer and at least two value answers.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= 3; }));
    }
    session->SetWork(false);

    const FakeZones::Seen seen = zones->seen();
    EXPECT_EQ(seen.typeAsked, (std::vector<std::string>{".0.5.1."}));
    EXPECT_EQ(seen.types, (std::vector<std::pair<int, int>>{{4, 159}}));
    ASSERT_FALSE(seen.values.empty());
    for (const auto& v : seen.values) EXPECT_EQ(v, (std::pair<std::string, int>{".0.5.1.", -56}));
    std::lock_guard lock(mutex);
    // The first answer comes from the type request; the second holds the 42 that TakeValue
    // returned.
    EXPECT_TRUE(answers[0].empty()) << "the type answer gives no value";
    EXPECT_EQ(answers[1], (std::vector<int>{42}));
    // Byte 4 of the frame is the zone number; each value answer has one analogue request behind
    // it, so 3 answers mean 2 requests.
    EXPECT_EQ(count(0, [](const teral_sim::FrameRecord& r) {
                  return isRx(r, kFirst) && requestIs(r, protocol::kRequestAnalogue) && r.bytes[4] == 1;
              }),
              answers.size() - 1);
}

TEST_F(Statistics, ZonesFollowTheirDeviceLostAndFound) {
    start({device(kFirst)});
    // Both loss settings are set before work starts.
    session->loss.DeviceTimeout = 1;
    session->loss.ContractsNoAnswer = 1;
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    EXPECT_EQ(zones->seen().found, (std::vector<int>{kFirst})) << "found after the search";
    // The message index before the loss: the waitFound at 418 then needs a new found report, not
    // the one from the search.
    const std::size_t before = messageCount();
    sim->simulator().setPresent(kFirst, false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(messages.begin(), messages.end(),
                               [](const auto& m) { return m.reason == protocol::kReasonDeviceLost; });
        }));
    }
    EXPECT_EQ(zones->seen().lost, (std::vector<int>{kFirst}));
    // Losing the device adds nothing to found; it still holds only the search's report.
    EXPECT_EQ(zones->seen().found.size(), 1u);
    sim->simulator().setPresent(kFirst, true);
    ASSERT_TRUE(waitFound({kFirst}, before));
    session->SetWork(false);
    // The device's return adds a second found for the same address.
    EXPECT_EQ(zones->seen().found, (std::vector<int>{kFirst, kFirst}));
}

// The port services' own collection: the session reads the zones it
// holds, the device's type once for both of its zones, and the values land
// in the zones with the indexes the owner hears.
class StatisticsWithZones : public SessionLineTest {
protected:
    StatisticsWithZones() {
        // The real collection; the test reaches it later through StatisticCollection, since it
        // keeps no pointer of its own.
        makeCollection = [] { return std::make_unique<ports::TCollectZone>(); };
    }
};

TEST_F(StatisticsWithZones, RealZonesGetTheDeviceTypeOnceAndTheirValues) {
    teral_sim::DeviceConfig d = device(kFirst);
    d.analogue[1] = 200;  // a signed zone: -56
    d.analogue[2] = 30;
    start({d});
    std::vector<std::vector<int>> answers;
    session->OnStatisticAnswer = [&](const std::vector<int>& indexes, int) {
        std::lock_guard lock(mutex);
        answers.push_back(indexes);
        changed.notify_all();
    };
    session->StatisticInterval = 0;
    session->StatisticWork = true;
    session->SetWork(true);
    // Zones added once the device is back: finding a device makes its
    // zones ask the type again.
    ASSERT_TRUE(waitFound({kFirst}));
    // Frames before this mark, such as the search, are left out of the type-request count at 467.
    const std::uint64_t after = sim->log().lastSeq();
    // The first zone has type 7 (signed) and the second type 3; the other arguments are the same
    // for both apart from 100 and 101.
    session->StatisticAddZone(".0.5.1.", -1, -1, 7, 100, 200, 1, 300);
    session->StatisticAddZone(".0.5.2.", -1, -1, 3, 101, 200, 1, 300);
    {
        std::unique_lock lock(mutex);
        // Five answers cover the type answer and two rounds over both zones.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() >= 5; }));
    }
    session->SetWork(false);

    {
        std::lock_guard lock(mutex);
        // The type first (no value), then the zones in turn.
        EXPECT_EQ(answers[0], std::vector<int>{});
        // After the type answer the indexes alternate between the two zones: 1, 0, 1.
        EXPECT_EQ(answers[1], std::vector<int>{1});
        EXPECT_EQ(answers[2], std::vector<int>{0});
        EXPECT_EQ(answers[3], std::vector<int>{1});
    }
    EXPECT_EQ(count(after, [](const teral_sim::FrameRecord& r) {
                  return isRx(r, kFirst) && requestIs(r, protocol::kRequestTypeAndVersion);
              }),
              1u)
        << "the second zone borrows the first one's device type";
    // The zones are read under the session's post lock, because the session thread may still be
    // writing to them.
    std::lock_guard lock(session->PostCritSect());
    // The reference form of dynamic_cast throws std::bad_cast if the collection is of another
    // type.
    auto& zones = dynamic_cast<ports::TCollectZone&>(*session->StatisticCollection());
    ASSERT_EQ(zones.Count(), 2);
    const ports::TADCZone& first = *zones.GetZone(0);
    const ports::TADCZone& second = *zones.GetZone(1);
    EXPECT_EQ(first.Device, 4);
    EXPECT_EQ(first.version, 159);
    EXPECT_EQ(first.ADC, -56);
    EXPECT_EQ(second.Device, 4);
    EXPECT_EQ(second.ADC, 30);
    // The device's value 30 did not change between reads, so the previous value equals the current
    // one.
    EXPECT_EQ(second.ADCPrev, 30);
}

}  // namespace
