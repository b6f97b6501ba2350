// The value graphs' rules without widgets: arranging the windows, the
// line width and point size typed in, and the points a window keeps.

#include <gtest/gtest.h>

#include "linecraft/graph_rules.h"

namespace {

using linecraft::arrangeGraphs;
using linecraft::GraphSide;
using linecraft::ScreenRect;

// Checks the layout and input rules of the value graphs without any window: arrangeGraphs splits a
// share of the work area among the windows along one side, graphSizeInput accepts a typed width or
// size only when it differs from the current value and lies in range, and GraphPoints keeps a
// capped list of points and recolours them by colour. Along the top, the first left is 10% of 1920
// (192) and the top is 10% of 1040 (104); each window is 1536/4 = 384 wide, and each next left is
// 10 pixels past the previous window's end (192 + 384 + 10 = 586).
TEST(GraphRules, FourWindowsAlongTheTopAndTheBottom) {
    const ScreenRect work{0, 0, 1920, 1040};
    const auto top = arrangeGraphs(GraphSide::Top, 4, work);
    ASSERT_EQ(top.size(), 4u);
    const int lefts[] = {192, 586, 980, 1374};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(top[i], (ScreenRect{lefts[i], 104, 384, 130})) << i;
    }
    const auto bottom = arrangeGraphs(GraphSide::Bottom, 4, work);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bottom[i], (ScreenRect{lefts[i], 858, 384, 130})) << i;
}

TEST(GraphRules, WindowsDownTheLeftAndTheRight) {
    const ScreenRect work{0, 0, 1920, 1040};
    // trunc(1040 * 0.8) = 832, div 3 = 277; first top 104, then + 287.
    const auto left = arrangeGraphs(GraphSide::Left, 3, work);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], (ScreenRect{192, 104, 300, 277}));
    EXPECT_EQ(left[1], (ScreenRect{192, 391, 300, 277}));
    EXPECT_EQ(left[2], (ScreenRect{192, 678, 300, 277}));
    const auto right = arrangeGraphs(GraphSide::Right, 3, work);
    EXPECT_EQ(right[2], (ScreenRect{1344, 678, 300, 277}));
    // One window takes the whole share; none gives nothing.
    EXPECT_EQ(arrangeGraphs(GraphSide::Top, 1, work).at(0), (ScreenRect{192, 104, 1536, 130}));
    EXPECT_EQ(arrangeGraphs(GraphSide::Left, 1, work).at(0), (ScreenRect{192, 104, 300, 832}));
    EXPECT_TRUE(arrangeGraphs(GraphSide::Left, 0, work).empty());
    // A work area that does not start at the origin moves them with it.
    EXPECT_EQ(arrangeGraphs(GraphSide::Top, 1, {100, 30, 1920, 1040}).at(0), (ScreenRect{292, 134, 1536, 130}));
}

TEST(GraphRules, SizeInputChangesOnlyToAnotherWholeNumberInRange) {
    struct Case {
        const char* typed;
        std::optional<int> result;
    };
    const Case cases[] = {{"2", {}},   {"3", 3},     {"abc", {}}, {"2.5", {}}, {"", {}},
                          {"0", {}},   {"51", {}},   {"50", 50},  {"1", 1},    {"-4", {}}};
    // The current value is 2, so "2" gives no change. Only whole numbers from 1 to 50 are
    // accepted, which refuses "2.5", "0", "51" and "-4".
    for (const Case& c : cases) EXPECT_EQ(linecraft::graphSizeInput(c.typed, 2), c.result) << c.typed;
}

TEST(GraphRules, PointsKeepTheNewestAndRecolourOnlyTheOldColour) {
    linecraft::GraphPoints points(3);
    // add returns how many old points were dropped, which is 0 while the count is within the limit
    // of 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(points.add({double(i), double(i) * 2, linecraft::kGraphColor}), 0u);
    // The fourth point drops the oldest one, so the list starts at x = 1 afterwards.
    EXPECT_EQ(points.add({3, 6, 0x123456}), 1u);
    ASSERT_EQ(points.points().size(), 3u);
    EXPECT_EQ(points.points().front().x, 1);
    // recolor changes only points with the old colour and returns their count: 2 here, leaving
    // 0x123456 untouched.
    EXPECT_EQ(points.recolor(linecraft::kGraphColor, 0x0000FF), 2u);
    EXPECT_EQ(points.points()[0].color, 0x0000FFu);
    EXPECT_EQ(points.points()[1].color, 0x0000FFu);
    EXPECT_EQ(points.points()[2].color, 0x123456u);
    // Without an argument the limit is 50000 points.
    EXPECT_EQ(linecraft::GraphPoints().limit(), 50000u);
}

}  // namespace
