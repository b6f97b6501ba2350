// Statistics zones: values and hysteresis, adding and removing, and the
// traversal that decides which zone the session reads next.

#include "ports/statistic_zones.h"

#include <gtest/gtest.h>

namespace ports {
namespace {

// Builds a zone at ".console.device.number.". A type of -1 marks the device as unknown, so version
// is also -1. Any other type gets version 105. The zone type defaults to 1.
std::unique_ptr<TADCZone> zone(int console, int device, int number, int type = -1, int typeZone = 1) {
    auto z = std::make_unique<TADCZone>(ZoneAddress(console, device, number));
    z->Device = type;
    z->version = type == -1 ? -1 : 105;
    z->TypeZone = typeZone;
    return z;
}

TEST(ZoneAddressTest, PartsEndAtTheirDots) {
    EXPECT_EQ(ZoneAddress(0, 5, 1), ".0.5.1.");
    struct Case {
        const char* address;
        int part;
        int value;
    };
    // GetAddressPar returns the 1-based numeric part that sits between two dots. A part number of
    // 0 or past the end, an empty part, a non-digit, or a last part with no closing dot gives -1.
    // For example, part 3 of ".0.5.1" is -1.
    const Case cases[] = {
        {".0.5.1.", 1, 0},   {".0.5.1.", 2, 5},    {".0.5.1.", 3, 1},  {".12.127.33.", 2, 127},
        {".0.5.1.", 4, -1},  {".0.5.1.", 0, -1},   {"", 1, -1},        {"..5.1.", 1, -1},
        {".x.5.1.", 1, -1},  {".0.5.1", 3, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(GetAddressPar(c.address, c.part), c.value) << c.address << " " << c.part;
    // Building a zone from its address takes PKUAddr from part 1, the console.
    EXPECT_EQ(TADCZone(".7.3.2.").PKUAddr, 7);
}

TEST(ADCZoneTest, HysteresisDecidesWhatIsStoredAgain) {
    TADCZone z(".0.5.1.");
    const auto t = std::chrono::system_clock::now();
    z.AddADC(10, t);
    EXPECT_TRUE(z.BDAdd);  // the first value always
    EXPECT_EQ(z.ADCPrev, 10);
    z.Gisterezis = 3;
    struct Step {
        int value;
        bool stored;
        int prev;
    };
    // The hysteresis is 3 and 10 is stored. 12 and 8 are within 3, so they are not stored and
    // ADCPrev stays 10. 13 differs by exactly 3, so it is stored and becomes ADCPrev. 10 then
    // differs by 3 from 13 and is stored. 11 is within 3 of 10 and is not. A difference equal to
    // the hysteresis counts as a change.
    const Step steps[] = {{12, false, 10}, {8, false, 10}, {13, true, 13}, {10, true, 10}, {11, false, 10}};
    for (const Step& s : steps) {
        z.AddADC(s.value, t);
        EXPECT_EQ(z.ADC, s.value);
        EXPECT_EQ(z.BDAdd, s.stored) << s.value;
        EXPECT_EQ(z.ADCPrev, s.prev) << s.value;
    }
    // Calling with true leaves BDAdd set whatever the value.
    z.AddADC(true);
    EXPECT_TRUE(z.BDAdd);
}

TEST(CollectZoneTest, SameAddressTwiceKeepsOneZoneAndTakesTheNewHysteresis) {
    TCollectZone c;
    // AddZone returns the new count on success and -1 for an address already held. The held zone
    // keeps its Device of 4 but takes the new Gisterezis of 7.
    EXPECT_EQ(c.AddZone(zone(0, 5, 1, 4)), 1);
    auto again = zone(0, 5, 1, 9);
    again->Gisterezis = 7;
    EXPECT_EQ(c.AddZone(std::move(again)), -1);
    ASSERT_EQ(c.Count(), 1);
    EXPECT_EQ(c.GetZone(0)->Gisterezis, 7);
    EXPECT_EQ(c.GetZone(0)->Device, 4);
    EXPECT_EQ(c.AddZone(zone(0, 5, 2)), 2);
}

TEST(CollectZoneTest, LookupDeleteAndClear) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 5, 2, 4));
    c.AddZone(zone(0, 6, 1, 4));
    TADCZone* z = c.GetZone(".0.6.1.");
    ASSERT_NE(z, nullptr);
    // UniqueIndex follows insertion order from 0, so the third zone added is 2.
    EXPECT_EQ(z->UniqueIndex, 2);
    EXPECT_EQ(c.GetZone(".0.9.1."), nullptr);
    // An index past the end or below 0 gives nullptr, not an error.
    EXPECT_EQ(c.GetZone(3), nullptr);
    EXPECT_EQ(c.GetZone(-1), nullptr);
    c.Next();
    c.Next();
    // Deleting a zone puts CurrentIndex back to 0 after the two Next calls. Deleting an address
    // that is absent changes nothing.
    c.DeleteZone(".0.5.2.");
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.CurrentIndex, 0);
    c.DeleteZone(".0.5.2.");
    EXPECT_EQ(c.Count(), 2);
    c.Clear();
    EXPECT_EQ(c.Count(), 0);
    // After Clear, Next has nothing to return and Current is null.
    EXPECT_EQ(c.Next(), nullptr);
    EXPECT_EQ(c.Current, nullptr);
}

TEST(CollectZoneTest, UnknownZoneBorrowsTheTypeOfTheZoneBeforeIt) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 5, 2));
    // Zone 0 has a known type and is returned. The following zone of the same device has an
    // unknown type, so it takes device 4 and version 105 from zone 0 as the traversal passes.
    EXPECT_EQ(c.Next(), c.GetZone(0));
    // The second zone was given the type on the way, without being returned
    // to be asked.
    EXPECT_EQ(c.GetZone(1)->Device, 4);
    EXPECT_EQ(c.GetZone(1)->version, 105);
    EXPECT_EQ(c.Next(), c.GetZone(1));
    // After the last zone the traversal wraps to the first.
    EXPECT_EQ(c.Next(), c.GetZone(0));
}

TEST(CollectZoneTest, UnknownDeviceIsReturnedToBeAsked) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 7, 1));
    c.AddZone(zone(0, 7, 2));
    // Step 1 finds the zone of device 7 after the current one: returned, the
    // position stays.
    EXPECT_EQ(c.Next(), c.GetZone(1));
    EXPECT_EQ(c.CurrentIndex, 0);
    // The session queues the type request and marks it 0.
    c.GetZone(1)->Device = 0;
    // Device and version 0 mark a type request as queued. Zone 2 then copies that 0 instead of
    // being returned for a second request.
    c.GetZone(1)->version = 0;
    EXPECT_EQ(c.Next(), c.GetZone(0));
    EXPECT_EQ(c.GetZone(2)->Device, 0);  // borrowed from zone 1
}

TEST(CollectZoneTest, FirstUnknownZoneBorrowsFromAnyEarlierZoneOfItsDevice) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 6, 1, 2));
    c.AddZone(zone(0, 5, 2));
    // Starting at index 2, the unknown zone of device 5 takes type 4 from zone 0, even though zone
    // 1, of device 6, lies between them.
    c.CurrentIndex = 2;
    EXPECT_EQ(c.Next(), c.GetZone(2));
    EXPECT_EQ(c.GetZone(2)->Device, 4);
    EXPECT_EQ(c.Next(), c.GetZone(0));  // past the last: round again

    // Without such a zone it is returned and the position moves on.
    TCollectZone d;
    d.AddZone(zone(0, 5, 1));
    // A lone unknown zone has nothing to borrow from. It is returned, and here the position does
    // advance, to 1.
    EXPECT_EQ(d.Next(), d.GetZone(0));
    EXPECT_EQ(d.CurrentIndex, 1);
}

TEST(CollectZoneTest, LostDeviceIsSkippedUntilFound) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 6, 1, 4));
    c.AddZone(zone(0, 6, 2, 4));
    c.AddZone(zone(3, 6, 1, 4));  // same device number behind console 3
    // Lost zones are matched by both console and device. The zone of device 6 behind console 3
    // keeps its type.
    c.SetDeviceLost(0, 6);
    EXPECT_EQ(c.GetZone(1)->Device, kZoneDeviceLost);
    EXPECT_EQ(c.GetZone(2)->Device, kZoneDeviceLost);
    EXPECT_EQ(c.GetZone(3)->Device, 4);
    std::vector<TADCZone*> seen;
    // Six steps run over every position more than once, and none of them lands on a lost zone.
    for (int i = 0; i < 6; ++i) seen.push_back(c.Next());
    for (TADCZone* z : seen) {
        ASSERT_NE(z, nullptr);
        EXPECT_NE(z->Device, kZoneDeviceLost) << z->FullAddress;
    }
    // A found device's zones go back to unknown so their type is asked again. Zones of other
    // consoles are untouched.
    c.SetDeviceFind(0, 6);
    EXPECT_EQ(c.GetZone(1)->Device, kZoneDeviceUnknown);
    EXPECT_EQ(c.GetZone(3)->Device, 4);
}

TEST(CollectZoneTest, LostDeviceAtTheEndDoesNotStopTheOthers) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4));
    c.AddZone(zone(0, 6, 1, 4));
    c.SetDeviceLost(0, 6);
    // A lost last zone is skipped and the traversal wraps, so zone 0 comes back every time.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Next(), c.GetZone(0)) << i;

    c.SetDeviceLost(0, 5);
    // Once every zone is lost, Next returns nullptr instead of looping forever.
    EXPECT_EQ(c.Next(), nullptr);  // nothing left to read
}

TEST(CollectZoneTest, ZoneWithoutTypeIsReturnedUntilItsTypeIsSet) {
    TCollectZone c;
    c.AddZone(zone(0, 5, 1, 4, -1));
    c.AddZone(zone(0, 5, 2, 4));
    // A zone type of -1 holds the traversal, so the same zone is returned on every step.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Next(), c.GetZone(0));
    c.GetZone(0)->TypeZone = 7;
    // After its type is set, the zone is returned once more and only then does the traversal move
    // on.
    EXPECT_EQ(c.Next(), c.GetZone(0));
    EXPECT_EQ(c.Next(), c.GetZone(1));
    // A state of -1 holds the traversal the same way.
    c.GetZone(0)->State = -1;
    EXPECT_EQ(c.Next(), c.GetZone(0));
    EXPECT_EQ(c.Next(), c.GetZone(0));
}

TEST(CollectZoneTest, SessionInterfaceCreatesZonesFromTheirValues) {
    TCollectZone c;
    // Through protocol::IStatisticCollection, AddZoneParams maps Version to version, DBIndexZone
    // to BDIndexZone, DBIndexDevice to BDIndexDevice and DBRzdIndex to RzdGIndex. The console, 2,
    // is taken from the address.
    protocol::IStatisticCollection& view = c;
    protocol::StatisticZoneParams params;
    params.Address = ".2.9.4.";
    params.Device = 16;
    params.Version = 104;
    params.TypeZone = 7;
    params.DBIndexZone = 11;
    params.DBIndexDevice = 12;
    params.Gisterezis = 5;
    params.DBRzdIndex = 13;
    EXPECT_EQ(view.AddZoneParams(params), 1);
    EXPECT_EQ(view.AddZoneParams(params), -1);
    const TADCZone* z = c.GetZone(0);
    EXPECT_EQ(z->PKUAddr, 2);
    EXPECT_EQ(z->Device, 16);
    EXPECT_EQ(z->version, 104);
    EXPECT_EQ(z->TypeZone, 7);
    EXPECT_EQ(z->BDIndexZone, 11);
    EXPECT_EQ(z->BDIndexDevice, 12);
    EXPECT_EQ(z->Gisterezis, 5);
    EXPECT_EQ(z->RzdGIndex, 13);
    view.DeleteZone(".2.9.4.");
    EXPECT_EQ(view.Count(), 0);
}

// The statistics task's steps through the session's interface: the type of
// a zone's device asked once, the values taken with their hysteresis, and
// a lost device's zones left out.
TEST(CollectZoneTest, StepsOfTheStatisticsTask) {
    TCollectZone c;
    protocol::IStatisticCollection& view = c;
    // Device 5 has two zones with unknown type, and device 6 has one zone with type 4.
    ASSERT_EQ(c.AddZone(zone(0, 5, 1, -1, 7)), 1);
    ASSERT_EQ(c.AddZone(zone(0, 5, 2, -1, 3)), 2);
    ASSERT_EQ(c.AddZone(zone(0, 6, 4, 4, 3)), 3);
    // ZoneType returns the zone's TypeZone, or -1 for an address not held.
    EXPECT_EQ(view.ZoneType(".0.5.1."), 7);
    EXPECT_EQ(view.ZoneType(".0.9.9."), -1);

    using Step = protocol::IStatisticCollection::Step;
    // A Step matches only if all four fields are equal. An empty optional never matches.
    const auto same = [](const std::optional<Step>& s, Step want) {
        return s && s->console == want.console && s->device == want.device && s->zone == want.zone &&
               s->needType == want.needType;
    };
    // Device 5's type is asked for its first zone only.
    EXPECT_TRUE(same(view.NextStep(), {0, 5, 1, true}));
    view.TypeAsked(".0.5.1.");
    EXPECT_EQ(c.GetZone(0)->Device, 0);
    view.TakeDeviceType(".0.5.1.", 4, 159);
    EXPECT_TRUE(same(view.NextStep(), {0, 5, 2, false}));
    EXPECT_EQ(c.GetZone(1)->Device, 4);
    EXPECT_EQ(c.GetZone(1)->version, 159);
    EXPECT_TRUE(same(view.NextStep(), {0, 6, 4, false}));
    // After wrapping, zone 0 now has a type and no longer needs a type request.
    EXPECT_TRUE(same(view.NextStep(), {0, 5, 1, false}));

    const auto t = std::chrono::system_clock::now();
    // TakeValue returns 1 for a held address and -1 otherwise. The first value is always stored.
    // The same value again is not stored.
    EXPECT_EQ(view.TakeValue(".0.5.2.", 30, t), 1);
    EXPECT_EQ(c.GetZone(1)->ADC, 30);
    EXPECT_TRUE(c.GetZone(1)->BDAdd);
    EXPECT_EQ(view.TakeValue(".0.5.2.", 30, t), 1);
    EXPECT_FALSE(c.GetZone(1)->BDAdd) << "an unchanged value is not stored again";
    EXPECT_EQ(view.TakeValue(".0.7.1.", 30, t), -1);

    view.SetDeviceLost(0, 5);
    // With device 5 lost, only the zone of device 6 is stepped to.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(view.NextStep(), {0, 6, 4, false}));
    view.SetDeviceFind(0, 5);
    view.SetDeviceLost(0, 6);
    // The found device went back to unknown, so its first zone asks for its type again.
    EXPECT_TRUE(same(view.NextStep(), {0, 5, 1, true})) << "a device found again is asked its type again";
    view.SetDeviceLost(0, 5);
    // With every device lost, the step is empty.
    EXPECT_FALSE(view.NextStep());
}

}  // namespace
}  // namespace ports
