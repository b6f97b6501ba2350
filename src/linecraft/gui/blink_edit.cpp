/*
 * Flashes a widget's base palette colour to mark a bad entry. BlinkEdit stores the box and its own
 * colour, then starts the timer. Each tick swaps the colour between red and its own colour, and
 * the last tick puts the own colour back.
 */
#include "linecraft/gui/blink_edit.h"

#include <QPalette>

namespace linecraft_gui {

namespace {
const QColor kBlinkRed(255, 0, 0);
}  // namespace

TBlinkTimerObj::TBlinkTimerObj(QObject* parent) : QObject(parent) {
    timer_.setInterval(kBlinkIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

QColor TBlinkTimerObj::boxColor(const QWidget* box) { return box->palette().color(QPalette::Base); }

void TBlinkTimerObj::setBoxColor(QWidget* box, const QColor& color) {
    QPalette p = box->palette();
    p.setColor(QPalette::Base, color);
    box->setPalette(p);
}

void TBlinkTimerObj::restore() {
    if (box_) setBoxColor(box_, own_);
}

void TBlinkTimerObj::BlinkEdit(QWidget* box) {
    if (box == nullptr) return;
    // A second call for the box that is already flashing neither restarts the count nor takes the
    // red as the box's own colour.
    if (timer_.isActive() && box_ == box) return;
    if (timer_.isActive()) restore();  // the other box takes its colour back
    box_ = box;
    own_ = boxColor(box);
    counter_ = kBlinkCount;
    timer_.start();
}

void TBlinkTimerObj::tick() {
    // box_ is a QPointer, so it turns null when the widget is destroyed mid-flash; the timer then
    // stops without touching it.
    if (!box_) {
        timer_.stop();
        counter_ = 0;
        return;
    }
    // With 6 ticks the box shows red, own, red, own, red, own, and restore() then sets the own
    // colour once more.
    setBoxColor(box_, boxColor(box_) == own_ ? kBlinkRed : own_);
    if (--counter_ <= 0) {
        counter_ = 0;
        restore();
        timer_.stop();
    }
}

}  // namespace linecraft_gui
