// The flashing box that every configurator dialog refuses with, stepped
// tick by tick.

#include <gtest/gtest.h>

#include <QLineEdit>

#include "linecraft/gui/blink_edit.h"

namespace {

using linecraft_gui::TBlinkTimerObj;

TEST(BlinkEdit, RedOnTheFirstTickAndBackAfterSix) {
    TBlinkTimerObj blink;
    QLineEdit box;
    const QColor own = TBlinkTimerObj::boxColor(&box);
    ASSERT_NE(own, QColor(255, 0, 0));
    // BlinkEdit starts a 60 ms timer with six ticks; odd ticks paint the box red, even ticks
    // restore its own colour.
    blink.BlinkEdit(&box);
    EXPECT_TRUE(blink.active());
    EXPECT_EQ(blink.interval(), 60);
    EXPECT_EQ(blink.counter(), 6);
    const QColor expected[] = {QColor(255, 0, 0), own, QColor(255, 0, 0), own, QColor(255, 0, 0), own};
    for (int i = 0; i < 6; ++i) {
        blink.tick();
        EXPECT_EQ(TBlinkTimerObj::boxColor(&box), expected[i]) << "tick " << i + 1;
    }
    // After the sixth tick the timer stops, with the box left in its own colour.
    EXPECT_FALSE(blink.active());
    EXPECT_EQ(TBlinkTimerObj::boxColor(&box), own);
}

TEST(BlinkEdit, SameBoxIsIgnoredAndAnotherTakesOver) {
    TBlinkTimerObj blink;
    QLineEdit first;
    QLineEdit second;
    const QColor own = TBlinkTimerObj::boxColor(&first);
    blink.BlinkEdit(&first);
    blink.tick();
    blink.tick();
    blink.tick();  // red, counter 3
    // Asking again for the box already flashing does not restart it.
    blink.BlinkEdit(&first);
    EXPECT_EQ(blink.counter(), 3);  // nothing restarted

    // Another box takes over at once: its count restarts at 6 and the first box gets its own
    // colour back.
    blink.BlinkEdit(&second);
    EXPECT_EQ(blink.box(), &second);
    EXPECT_EQ(blink.counter(), 6);
    EXPECT_EQ(TBlinkTimerObj::boxColor(&first), own);  // the first is left in its own colour
    blink.tick();
    EXPECT_EQ(TBlinkTimerObj::boxColor(&second), QColor(255, 0, 0));
    EXPECT_EQ(TBlinkTimerObj::boxColor(&first), own);
}

TEST(BlinkEdit, BoxFreedWhileFlashingStopsTheTimer) {
    TBlinkTimerObj blink;
    auto box = std::make_unique<QLineEdit>();
    blink.BlinkEdit(box.get());
    blink.tick();
    // The box is destroyed between ticks, and the next tick is expected to stop the timer.
    box.reset();
    blink.tick();
    EXPECT_FALSE(blink.active());
}

}  // namespace
