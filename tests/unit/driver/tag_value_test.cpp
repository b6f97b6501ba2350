/*
 * Checks how a TzTag takes values: the state of a new tag, and how the Radius dead band decides
 * whether SetValue marks the tag changed and moves OPCValue while Value takes each new value. It
 * also covers clamping to MinValue and MaxValue, NaN being dropped, quality changes and the bytes
 * SetOrder makes.
 */
#include "driver/core/tz_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using driver::TzTag;

TEST(TzTagValue, ANewTagWaitsForItsFirstValue) {
    TzTag t;
    EXPECT_EQ(t.Quality(), driver::kQualityWaiting);
    EXPECT_TRUE(t.IsChanged);
    EXPECT_EQ(t.MinValue, -driver::kEmptyNumber);
    EXPECT_EQ(t.MaxValue, driver::kEmptyNumber);
    EXPECT_EQ(t.Radius, driver::kEmptyNumber);
    EXPECT_EQ(t.BitPos, -1);
    EXPECT_EQ(t.Data, std::vector<std::uint8_t>{0});
}

// Traced from the cases: with Radius 5, a move from 10 to 14.9 is under 5 and is held back, so
// OPCValue stays 10, while 10 to 15 is published. With no radius set, a step of 0.0001 counts and
// 0.00009 does not. With Radius 0, even a repeated 3 is published.
TEST(TzTagValue, DeadBandDecidesWhatIsPublished) {
    struct Case {
        double radius;  // kEmptyNumber: no dead band set
        double first, second;
        bool published;
        double opcValue;
    };
    const Case cases[] = {
        {5, 10, 14.9, false, 10},
        {5, 10, 15, true, 15},
        {5, 10, 5, true, 5},
        {driver::kEmptyNumber, 0, 0.00009, false, 0},
        {driver::kEmptyNumber, 0, 0.0001, true, 0.0001},
        {0, 3, 3, true, 3},
    };
    for (const Case& c : cases) {
        TzTag t;
        t.Radius = c.radius;
        t.SetValue(c.first);
        t.IsChanged = false;
        t.SetValue(c.second);
        EXPECT_EQ(t.IsChanged, c.published) << c.radius << ": " << c.first << " -> " << c.second;
        EXPECT_DOUBLE_EQ(t.OPCValue(), c.opcValue);
        EXPECT_DOUBLE_EQ(t.Value(), c.second);
        EXPECT_EQ(t.Quality(), driver::kQualityGood);
    }
}

TEST(TzTagValue, ValuesAreClampedToTheLimits) {
    TzTag t;
    t.MinValue = -10;
    t.MaxValue = 100;
    t.SetValue(250);
    EXPECT_EQ(t.Value(), 100);
    t.SetValue(-50);
    EXPECT_EQ(t.Value(), -10);
}

TEST(TzTagValue, NaNIsIgnored) {
    TzTag t;
    t.SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t.Quality(), driver::kQualityWaiting);
    EXPECT_EQ(t.Value(), 0);
}

TEST(TzTagValue, QualityChangeMarksTheTag) {
    TzTag t;
    t.SetValue(1);
    t.IsChanged = false;
    t.SetQuality(driver::kQualityGood);
    EXPECT_FALSE(t.IsChanged);
    t.SetQuality(driver::kQualityDeviceFailure);
    EXPECT_TRUE(t.IsChanged);
}

TEST(TzTagValue, OrderDigitsBecomeBytes) {
    TzTag t;
    // "10x3" gives {1, 0, 0, 3}: each digit becomes its value and the x becomes a zero byte.
    t.SetOrder("10x3");
    EXPECT_EQ(t.OrderMas, (std::vector<std::uint8_t>{1, 0, 0, 3}));
}

}  // namespace
