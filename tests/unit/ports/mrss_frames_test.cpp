// What a line queues for the clock, the keys and relayed access events, the
// manager's figures and the generation counter, checked on
// stopped sessions (nothing goes on a wire here: the queue is read back).

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "ports/generation_counter.h"
#include "ports/mrss.h"
#include "ports/rebuild_rss.h"
#include "ports_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2026-03-04 05:06:07 local time.
std::chrono::system_clock::time_point fixedNow() {
    // std::tm counts years from 1900 and months from 0. tm_isdst = -1 lets mktime decide on
    // daylight saving, so the result is the given local wall-clock time whatever the zone.
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 4;
    tm.tm_hour = 5;
    tm.tm_min = 6;
    tm.tm_sec = 7;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// These are fixedNow's fields in the order a clock frame carries them: hour, minute, second, day,
// month counted from 1, and the year's last two digits (tm_year - 100).
const Bytes kClock{5, 6, 7, 4, 3, 26};

class LineFramesTest : public portstest::StoreFixture {
protected:
    // A session on COM5 with a fixed clock and a key source counting up from 40. The first key
    // drawn is 40, the second 41.
    void SetUp() override {
        portstest::StoreFixture::SetUp();
        ports::RebuildRssOptions o;
        o.session.store = &store();
        o.now = fixedNow;
        // drawKey returns the current value and then increments it.
        o.drawKey = [this] { return nextKey++; };
        rs = std::make_unique<ports::TRebuildRss>(std::move(o));
        rs->SetComPort(5);
    }
    void TearDown() override {
        // The session is destroyed before the fixture tears down the store it was given.
        rs.reset();
        portstest::StoreFixture::TearDown();
    }
    // The frames queued since the last call.
    std::vector<Bytes> queued() {
        std::vector<Bytes> out;
        // takeAll empties the queue, so each call sees only the frames queued since the previous
        // one.
        for (const auto& r : rs->commands.LoopMessage.takeAll()) out.push_back(r.Data);
        return out;
    }

    std::uint8_t nextKey = 40;
    std::unique_ptr<ports::TRebuildRss> rs;
};

// Devices 3 and 9 get proposals. Device 4 is waiting to be found again, and device 7 holds 0xFF,
// so neither gets a frame.
TEST_F(LineFramesTest, KeysGoOnlyToPresentDevices) {
    rs->schedule.Devices[3] = 8;
    rs->schedule.Devices[4] = 4;
    rs->PostLostDevice.set(4);  // to be found again
    rs->schedule.Devices[7] = 0xFF;      // false device
    rs->schedule.Devices[9] = 2;
    rs->devices.SetDeviceType(9, 25);
    rs->devices.SetDeviceVersion(9, 105);
    rs->Keys.Keys[9] = 77;
    rs->Keys.Keys[3] = 66;
    // Address 0 covers the whole line, so each present device gets its own proposal, in address
    // order.
    rs->AssignCryptKey(0);
    const auto records = rs->commands.LoopMessage.takeAll();
    ASSERT_EQ(records.size(), 2u);
    // A proposal is masked with the key the device holds, and nobody waits
    // for its answer.
    EXPECT_EQ(records[0].Data, (Bytes{3, 6, 0, 0x11, 40, 40}));
    EXPECT_FALSE(records[0].clearKeyFirst);
    EXPECT_EQ(records[0].Handle, 0u);
    // An old type-25 device forgets its key: its proposal goes out plain.
    ASSERT_EQ(records[1].Data.size(), 6u);
    EXPECT_EQ(Bytes(records[1].Data.begin(), records[1].Data.begin() + 4), (Bytes{9, 6, 0, 0x11}));
    // The key drawn for device 9 is not fixed here; only the two key bytes being equal is checked.
    EXPECT_EQ(records[1].Data[4], records[1].Data[5]);
    EXPECT_TRUE(records[1].clearKeyFirst);
    // Queuing a proposal does not replace the key stored for device 3.
    EXPECT_EQ(rs->Keys.Keys[3], 66);

    // With encryption off, AssignCryptKey queues nothing, even for a present device.
    rs->FCodeSession = false;
    rs->AssignCryptKey(3);
    EXPECT_TRUE(queued().empty());
}

// Device 4 is type 1 and is skipped, and device 6 was never found. So only device 3 and the whole
// line get clock frames.
TEST_F(LineFramesTest, ClockFramesSkipType1AndAbsentDevices) {
    rs->schedule.Devices[3] = 8;
    rs->schedule.Devices[4] = 8;
    rs->devices.SetDeviceType(4, 1);
    rs->AssignTime(3);
    rs->AssignTime(4);
    rs->AssignTime(6);  // never found: state 128
    rs->AssignTime(0);  // the whole line
    // The second byte is the frame's total length: 4 header bytes + 6 clock bytes = 10 = 0x0A. The
    // key frames above carry 6 in the same place for their 6 bytes.
    Bytes to3{3, 0x0A, 0, 0x29};
    to3.insert(to3.end(), kClock.begin(), kClock.end());
    Bytes toAll{0, 0x0A, 0, 0x29};
    toAll.insert(toAll.end(), kClock.begin(), kClock.end());
    EXPECT_EQ(queued(), (std::vector<Bytes>{to3, toAll}));
}

// OnNewDevice clears the device's stored key to 0 and queues two frames: a proposal with the
// freshly drawn 40, then the clock. It then reports the address to FMNewDevice.
TEST_F(LineFramesTest, FoundDeviceGetsAFreshKeyAndTheClock) {
    rs->schedule.Devices[3] = 8;
    rs->Keys.Keys[3] = 99;
    ASSERT_TRUE(rs->OnNewDevice);
    std::vector<int> found;
    rs->FMNewDevice = [&](ports::TRebuildRss&, std::uint8_t a) { found.push_back(a); };
    rs->OnNewDevice(3);
    EXPECT_EQ(rs->Keys.Keys[3], 0);
    const auto frames = queued();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{3, 6, 0, 0x11, 40, 40}));
    EXPECT_EQ(frames[1][3], 0x29);
    EXPECT_EQ(found, (std::vector<int>{3}));
}

struct RelayCase {
    const char* what;
    Bytes event;
    int deviceType;
    int deviceVersion;
    // Bytes is the event as received, and frame is the relay frame expected back from it.
    Bytes frame;  // empty = none
};

TEST_F(LineFramesTest, RelayFrames) {
    rs->CountPublicComm = 9;
    Bytes withClock{0, 0, 9, 0x2B, 19, 3, 1, 2};
    withClock.insert(withClock.end(), kClock.begin(), kClock.end());
    Bytes readerWithData{0, 0, 9, 0x2B, 20, 3, 1, 2, 5, 6, 7};
    // The 9 in CountPublicComm comes back as the frame's third byte, with the event's address 3
    // and its bytes 1, 2 after 19 or 20. Code 32 adds the clock unless its two bytes before the
    // last are 0xFF 0xFF. Code 28 adds the three data bytes, but only from a device of type 16
    // with version 104 or later. Every other case gives an empty frame.
    const std::vector<RelayCase> cases = {
        {"code 32, kind 4: the time of the relay", {3, 9, 4, 32, 1, 2, 0, 0, 0xA1}, 4, 100, withClock},
        {"code 28 from a reader 16 v1.04: its data", {3, 9, 12, 28, 1, 2, 5, 6, 7, 0xA1}, 16, 104, readerWithData},
        {"expanded key code: no time", {3, 9, 4, 32, 1, 2, 0, 0xFF, 0xFF, 0xA1}, 4, 100, {0, 0, 9, 0x2B, 19, 3, 1, 2}},
        {"code 28 from an older reader", {3, 9, 12, 28, 1, 2, 5, 6, 7, 0xA1}, 16, 103, {}},
        {"code 28 from another type", {3, 9, 12, 28, 1, 2, 5, 6, 7, 0xA1}, 4, 200, {}},
        {"another code", {3, 9, 4, 17, 1, 2, 0, 0, 0xA1}, 4, 100, {}},
        {"too short", {3, 9, 4, 32, 1, 2, 0, 0xA1}, 4, 100, {}},
        {"address 128", {128, 9, 4, 32, 1, 2, 0, 0, 0xA1}, 4, 100, {}},
    };
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Type and version are set on device 3 for each case, since every event comes from address
        // 3.
        rs->devices.SetDeviceType(3, static_cast<std::uint16_t>(c.deviceType));
        rs->devices.SetDeviceVersion(3, c.deviceVersion);
        EXPECT_EQ(rs->MakeTranslatedEvent(common::TStringBytes(c.event)).AsBytes(), c.frame);
    }
}

TEST_F(LineFramesTest, BroadcastOfARelayFrame) {
    rs->CountPublicComm = 9;
    // The queued copy has its second byte set to the frame length 8, its third raised from 9 to
    // 10, and its sixth, the address, set to 0. A 2-byte frame is refused and queues nothing.
    ASSERT_TRUE(rs->BroadcastTranslatedEvent(common::TStringBytes(Bytes{0, 0, 9, 0x2B, 19, 3, 1, 2})));
    EXPECT_EQ(queued(), (std::vector<Bytes>{{0, 8, 10, 0x2B, 19, 0, 1, 2}}));
    EXPECT_FALSE(rs->BroadcastTranslatedEvent(common::TStringBytes(Bytes{0, 0})));
    EXPECT_TRUE(queued().empty());
}

// Two commands in a row take consecutive numbers from the shared counter, starting at 1 or later.
TEST_F(LineFramesTest, CommandsTakeTheSharedGenerationCounter) {
    const int first = rs->mCommandRSS(1, 0, common::TStringBytes(Bytes{3, 6, 0, 1, 0, 1}), 0, nullptr, 0, 0);
    const int second = rs->mCommandRSS(1, 0, common::TStringBytes(Bytes{3, 6, 0, 1, 0, 1}), 0, nullptr, 0, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_GE(first, 1);
}

// After 2147483646 the counter goes to 1, so 2147483647 and 0 are never handed out on this path. A
// new counter starts at 1.
TEST(GenerationCounter, WrapsBackTo1) {
    ports::GenerationCounter c(2147483645);
    EXPECT_EQ(c.next(), 2147483646);
    EXPECT_EQ(c.next(), 1);
    EXPECT_EQ(c.next(), 2);
    ports::GenerationCounter fresh;
    EXPECT_EQ(fresh.next(), 1);
}

TEST(ManagerFigures, GoodPollPercent) {
    struct Case {
        int polls, bad;
        std::optional<int> percent;
    };
    // The percent of good polls is rounded to the nearest whole number. For example, 36 of 40
    // gives 90, 2 of 3 gives 66.7 and so 67, and 199 of 200 gives 99.5 and so 100. With no polls
    // there is no figure.
    for (const Case& c : std::vector<Case>{{40, 4, 90}, {3, 1, 67}, {10, 10, 0}, {0, 0, std::nullopt}, {200, 1, 100}})
        EXPECT_EQ(ports::goodPollPercent(c.polls, c.bad), c.percent) << c.polls << "/" << c.bad;
}

TEST(ManagerFigures, SpeedChangeWorthTelling) {
    struct Case {
        int before, now;
        bool tell;
    };
    // The rule is not symmetric: 25 to 19 is worth telling, but 19 to 25 is not, and neither is 12
    // to 15. A drop of 11 from 90 is told but a drop of 10 is not. No change is never told.
    for (const Case& c : std::vector<Case>{{90, 79, true}, {90, 80, false}, {80, 91, true}, {25, 19, true},
                                           {19, 25, false}, {15, 12, true}, {12, 15, false}, {50, 50, false}})
        EXPECT_EQ(ports::speedChangeWorthTelling(c.before, c.now), c.tell) << c.before << "->" << c.now;
}

TEST(ManagerFigures, AccessEventTime) {
    // The clock sits at indices 15 to 20 in the kClock order, so a valid event gives back
    // fixedNow.
    Bytes e{3, 20, 4, 32, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 4, 3, 26, 0xA1};
    EXPECT_EQ(ports::accessEventTime(e), std::optional(fixedNow()));
    // Each pair puts a value out of range into one field: hour 24, minute 60, month 13 or 0, day
    // 0, and day 30 of month 2.
    for (auto [index, bad] : std::vector<std::pair<int, int>>{{15, 24}, {16, 60}, {18, 30}, {19, 13}, {19, 0}, {18, 0}}) {
        Bytes wrong = e;
        wrong[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(bad);
        if (index == 18 && bad == 30) wrong[19] = 2;  // 30 February
        EXPECT_EQ(ports::accessEventTime(wrong), std::nullopt) << index << "=" << bad;
    }
}

}  // namespace
