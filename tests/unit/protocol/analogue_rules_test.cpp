// The analogue reporting rules: when a zone's value is reported, the zones
// the analogue task passes over while a queued request reads them, and
// which commands hold a zone.

#include <gtest/gtest.h>

#include "protocol/analogue_devices.h"

namespace protocol {
namespace {

TEST(AnalogueRulesTest, ValueIsReportedOnChangeFirstTimeOrWhenTheLastReportIsOld) {
    struct Case {
        const char* what;
        int oldValue;
        std::int64_t lastReport;
        int value;
        std::int64_t now;
        std::int64_t refresh;
        bool reported;
    };
    const Case cases[] = {
        {"first value", -1, 0, 25, 1000, 60000, true},
        {"value kept but never reported", 25, 0, 25, 1000, 60000, true},
        {"moved by the deviation only", 25, 900, 26, 1000, 60000, false},
        {"moved down by the deviation only", 25, 900, 24, 1000, 60000, false},
        {"moved up past the deviation", 25, 900, 27, 1000, 60000, true},
        {"moved down past the deviation", 25, 900, 23, 1000, 60000, true},
        {"unchanged, report just under the bound", 25, 1000, 25, 60999, 60000, false},
        {"unchanged, report at the bound", 25, 1000, 25, 61000, 60000, true},
        {"unchanged for ever, no bound", 25, 1000, 25, 10'000'000, 0, false},
        {"changed, no bound", 25, 1000, 40, 1001, 0, true},
    };
    for (const Case& c : cases) {
        TStructShlA z;
        z.OLDADC = c.oldValue;
        z.LastDimension = c.lastReport;
        EXPECT_EQ(analogueValueWorthReporting(z, c.value, 1, c.now, c.refresh), c.reported) << c.what;
    }
    TStructShlA z;
    analogueValueReported(z, 40, 5000);
    EXPECT_EQ(z.OLDADC, 40);
    EXPECT_EQ(z.LastDimension, 5000);
    EXPECT_FALSE(analogueValueWorthReporting(z, 41, 1, 5001, 60000));
}

TEST(AnalogueRulesTest, TaskPassesOverZonesAQueuedRequestReads) {
    AnalogueDevices a;
    a.AddNewDeviceA(5, 1, nullptr, 0);
    a.AddNewDeviceA(5, 2, nullptr, 0);
    a.AddNewDeviceA(5, 3, nullptr, 0);
    a.apply();
    TStructDeviceA& d = *a.device(5);
    const auto order = [&](int steps) {
        std::vector<int> zones;
        for (int i = 0; i < steps; ++i) {
            const TStructShlA* z = nextAnalogueZone(d);
            zones.push_back(z ? z->NumShlDevice : 0);
        }
        return zones;
    };
    EXPECT_EQ(order(4), (std::vector<int>{1, 2, 3, 1}));

    // a, N, nonce, 25, zone: zone 3 of device 5 (protected flag ignored).
    const std::vector<std::uint8_t> query{0x85, 6, 0, kRequestAnalogueQuery, 3, 0};
    ASSERT_EQ(a.markQuery(query, true), a.zone(5, 3));
    EXPECT_EQ(order(4), (std::vector<int>{2, 1, 2, 1}));
    ASSERT_NE(a.markQuery({5, 6, 0, kRequestAnalogueQuery, 1, 0}, true), nullptr);
    ASSERT_NE(a.markQuery({5, 6, 0, kRequestAnalogueQuery, 2, 0}, true), nullptr);
    EXPECT_EQ(order(2), (std::vector<int>{0, 0})) << "every zone held: nothing to read";
    a.markQuery(query, false);
    EXPECT_EQ(order(2), (std::vector<int>{3, 3}));

    // Only request 25 to a registered zone holds one.
    const std::vector<std::vector<std::uint8_t>> others{
        {5, 6, 0, 27, 1, 0},                      // the task's own read
        {6, 6, 0, kRequestAnalogueQuery, 1, 0},   // another device
        {5, 6, 0, kRequestAnalogueQuery, 9, 0},   // a zone nobody registered
        {5, 6, 0, kRequestAnalogueQuery},         // no zone byte
    };
    for (const auto& c : others) EXPECT_EQ(a.markQuery(c, true), nullptr) << int(c[0]) << " " << int(c[3]);
}

}  // namespace
}  // namespace protocol
