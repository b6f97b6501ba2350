// The main window's snapping to the work area's edges (16 px), without a
// window.
#include "driver/gui/window_snap.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowSnap, EdgesWithin16PixelsSnapAndOthersStay) {
    const QRect area(0, 0, 1000, 700);  // the work area: x 0..999, y 0..699
    struct Case {
        const char* what;
        QRect frame;
        QPoint to;
    };
    const Case cases[] = {
        {"far from every edge", QRect(200, 150, 415, 500), QPoint(200, 150)},
        {"16 px from the left", QRect(16, 150, 415, 500), QPoint(0, 150)},
        {"17 px from the left", QRect(17, 150, 415, 500), QPoint(17, 150)},
        {"past the left edge by 10", QRect(-10, 150, 415, 500), QPoint(0, 150)},
        {"16 px from the top", QRect(200, 16, 415, 500), QPoint(200, 0)},
        {"right edge 16 px short", QRect(1000 - 415 - 16, 150, 415, 500), QPoint(1000 - 415, 150)},
        {"right edge 17 px short", QRect(1000 - 415 - 17, 150, 415, 500), QPoint(1000 - 415 - 17, 150)},
        {"right edge 12 px past", QRect(1000 - 415 + 12, 150, 415, 500), QPoint(1000 - 415, 150)},
        {"bottom edge 5 px short", QRect(200, 700 - 500 - 5, 415, 500), QPoint(200, 700 - 500)},
        {"into a corner", QRect(1000 - 415 - 3, 700 - 500 + 4, 415, 500), QPoint(1000 - 415, 700 - 500)},
        // Wider than near both edges: the left one wins.
        {"as wide as the area", QRect(8, 150, 1000, 500), QPoint(0, 150)},
    };
    for (const Case& c : cases) EXPECT_EQ(driver_gui::snapToEdges(c.frame, area), c.to) << c.what;
    // A work area that does not start at 0 (a panel on the left or top).
    EXPECT_EQ(driver_gui::snapToEdges(QRect(60, 40, 415, 500), QRect(48, 32, 1000, 700)), QPoint(48, 32));
}

}  // namespace
