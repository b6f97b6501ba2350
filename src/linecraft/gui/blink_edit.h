#pragma once
// TBlinkTimerObj: makes a box flash red to point at a bad entry, which is
// the only way the configurator's dialogs refuse one. One object serves
// every dialog of the program (the dialogs' owner makes it), so a flash
// started in one box takes over from another box's.
//
// BlinkEdit(box) remembers the box's own colour, counts 6 ticks of 60 ms,
// each showing pure red when the box shows its own colour and the own
// colour otherwise, and leaves the own colour at the end. A call for the
// box that is flashing does nothing.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace linecraft_gui {

inline constexpr int kBlinkIntervalMs = 60;
inline constexpr int kBlinkCount = 6;

class TBlinkTimerObj final : public QObject {
public:
    explicit TBlinkTimerObj(QObject* parent = nullptr);

    void BlinkEdit(QWidget* box);
    // One tick of the timer (public so tests step it).
    void tick();

    bool active() const { return timer_.isActive(); }
    int counter() const { return counter_; }
    int interval() const { return timer_.interval(); }
    QWidget* box() const { return box_; }

    // The colour a box shows (its base colour).
    static QColor boxColor(const QWidget* box);

private:
    static void setBoxColor(QWidget* box, const QColor& color);
    void restore();

    QTimer timer_;
    QPointer<QWidget> box_;
    QColor own_;
    int counter_ = 0;
};

}  // namespace linecraft_gui
