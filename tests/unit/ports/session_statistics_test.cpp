// A session keeps its statistics zones in the port services' collection.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/settings_store.h"
#include "ports/statistic_zones.h"
#include "protocol/rs_session.h"
#include "support/temp_dir.h"

namespace ports {
namespace {

// A session built on a temporary settings store, with a factory that yields a TCollectZone, is
// driven through StatisticAddZone, StatisticDeleteZone and StatisticClear while the collection is
// read directly. Adding an address already present keeps one zone and takes the later hysteresis,
// 9 here, and console 0 of ".0.5.1." becomes PKUAddr. Deleting a zone leaves StatisticWork on
// while any remain. Deleting the last zone, or clearing, turns it off.
TEST(SessionStatisticsTest, ZonesAreAddedRemovedAndStopTheWorkWhenNoneIsLeft) {
    testutil::TempDir dir;
    platform::SettingsStore store(dir.path() / "store.ini");
    protocol::TRSSessionOptions o;
    o.store = &store;
    o.makeStatisticCollection = [] { return std::make_unique<TCollectZone>(); };
    protocol::TRSSession s(o);
    ASSERT_NE(s.StatisticCollection(), nullptr);
    auto& zones = dynamic_cast<TCollectZone&>(*s.StatisticCollection());

    s.StatisticAddZone(".0.5.1.", -1, -1, 7, 100, 200, 2, 300);
    s.StatisticAddZone(".0.5.2.", -1, -1, 7, 101, 200, 2, 300);
    s.StatisticAddZone(".0.5.1.", -1, -1, 7, 100, 200, 9, 300);
    ASSERT_EQ(zones.Count(), 2);
    EXPECT_EQ(zones.GetZone(0)->Gisterezis, 9);
    EXPECT_EQ(zones.GetZone(0)->PKUAddr, 0);

    s.StatisticWork = true;
    s.StatisticDeleteZone(".0.5.1.");
    EXPECT_TRUE(s.StatisticWork);
    s.StatisticDeleteZone(".0.5.2.");
    EXPECT_FALSE(s.StatisticWork);

    s.StatisticAddZone(".0.6.1.", -1, -1, 7, 1, 2, 1, 3);
    s.StatisticWork = true;
    s.StatisticClear();
    EXPECT_EQ(zones.Count(), 0);
    EXPECT_FALSE(s.StatisticWork);
}

}  // namespace
}  // namespace ports
